// The sample day of the demo: the same profile at the same minute always gives the same history.
#include <cmath>
#include <cstdint>

#include "app/model/history/History.h"
#include "app/model/history/SampleDraws.h"
#include "app/services/Texts.h"

namespace vorlane {
namespace {

constexpr std::int64_t kMinutes = 1440;
constexpr int kLastNightHour = 7;
constexpr double kActiveShare = 0.55;
constexpr double kBlockedActiveShare = 0.08;
constexpr std::int64_t kBlockedConnections = 3;
constexpr std::int64_t kOutageFirst = 600;  // minutes before the current one
constexpr std::int64_t kOutageLast = 590;
constexpr std::int64_t kOutageRefused = 3;
constexpr const char* kLaunchZone = "Asia/Dubai";

// The hour the night rule reads: four hours east of UTC.
int localHour(std::int64_t minute) {
    const auto hour = (minute / 60 + 4) % 24;
    return static_cast<int>(hour < 0 ? hour + 24 : hour);
}

Date minuteStart(std::int64_t minute) { return Date::fromUnixTime(static_cast<double>(minute) * 60.0); }

}  // namespace

void History::seedSamples(const RoutingProfile& profile, Date now) {
    const std::int64_t current = minuteIndex(now);
    const auto tracked = Tracked::all(profile);
    SampleDraws draws;

    for (std::size_t position = 0; position < tracked.size(); ++position) {
        const Tracked& item = tracked[position];
        const bool blocked = item.mode == AppMode::blocked;
        MinuteBuckets buckets;
        for (std::int64_t minute = current - (kMinutes - 1); minute <= current; ++minute) {
            // Only the second item is active at night.
            if (localHour(minute) <= kLastNightHour && position != 1) continue;
            if (draws.next() >= (blocked ? kBlockedActiveShare : kActiveShare)) continue;
            const auto bytes = static_cast<std::int64_t>(std::pow(10.0, 3.0 + 4.0 * draws.next()));
            const auto opened = static_cast<std::int64_t>(12.0 * draws.next()) + 1;
            const ActivityMinute activity =
                blocked ? ActivityMinute{minute, 0, 0, 0, kBlockedConnections} : ActivityMinute{minute, bytes, opened, 0, 0};
            buckets.insert_or_assign(buckets.end(), minute, HistoryMinute{activity, item.mode, false, false});
        }
        if (position == 0) {
            for (std::int64_t minute = current - kOutageFirst; minute <= current - kOutageLast; ++minute)
                buckets.insert_or_assign(minute,
                                         HistoryMinute{{minute, 0, 0, kOutageRefused, 0}, item.mode, true, false});
        }
        minutes_.insert_or_assign(item.id, std::make_shared<MinuteBuckets>(std::move(buckets)));
    }

    if (!profile.routes.empty()) {
        const AppRoute& first = profile.routes.front();
        const auto proxy = profile.proxy(first.proxyID);
        const std::string proxyName = proxy ? proxy->name : localized("Proxy");
        const std::string& app = first.application.name;
        append(JournalEvent::opened(app, kLaunchZone), first.id, JournalEntry::Kind::info, minuteStart(current - 300));
        append(JournalEvent::outage(proxyName, app), first.id, JournalEntry::Kind::outage,
               minuteStart(current - kOutageFirst));
        append(JournalEvent::recovered(proxyName, 660, 33, app), first.id, JournalEntry::Kind::recovered,
               minuteStart(current - 589));

        struct Sample {
            bool ofFirstApp;
            Incident::Kind kind;
            std::int64_t startMinute;
            double startSecond;
            std::int64_t endMinute;
            double endSecond;
            std::int64_t refused;
            std::optional<std::string> reason;
        };
        const Sample samples[] = {
            {true, Incident::Kind::cutOff, 600, 3, 589, 41, 33, "proxy wasn't responding"},
            {true, Incident::Kind::cutOff, 42, 5, 42, 57, 18, "proxy didn't respond"},
            {true, Incident::Kind::cutOff, 180, 12, 180, 14, 3, "proxy dropped the connection"},
            {false, Incident::Kind::unprotected, 400, 20, 400, 27, 0, "the Vorlane service was restarting after a crash"},
            {false, Incident::Kind::update, 150, 31, 150, 34, 0, std::nullopt},
        };
        for (const auto& sample : samples) {
            Incident incident{.id = Uuid::random(),
                              .route = sample.ofFirstApp ? std::optional<Uuid>(first.id) : std::nullopt,
                              .kind = sample.kind,
                              .start = minuteStart(current - sample.startMinute) + sample.startSecond,
                              .end = minuteStart(current - sample.endMinute) + sample.endSecond,
                              .refused = sample.refused,
                              .reason = sample.reason,
                              .affected = std::nullopt};
            incidents_.insert_or_assign(incident.id, incident);
            journaled_.insert(incident.id);
            const auto event = JournalEvent::forIncident(incident, profile);
            append(event, incident.route, entryKind(event), incident.start, incident.end);
        }
    }
    saved_->changes = changes_;
}

}  // namespace vorlane
