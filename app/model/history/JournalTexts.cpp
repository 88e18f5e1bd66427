// The sentences of journal lines, rendered from their events in the interface language.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/model/history/JournalEvent.h"
#include "app/services/EngineTexts.h"
#include "app/services/Texts.h"
#include "engine/model/TimezoneChoice.h"

namespace vorlane {
namespace {

// Whole seconds of a length of time: rounded half away from zero; a value that is not a number
// (only a damaged file holds one) counts as 0 and a huge one stops at a bound far beyond any
// real duration, so the conversion to an integer is always defined.
std::int64_t wholeSeconds(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    constexpr double kBound = 9.0e18;
    return static_cast<std::int64_t>(std::clamp(std::round(seconds), -kBound, kBound));
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

// A gap through which the kernel guard held everything pinned: pinned apps stayed offline, and
// other apps' lookups of proxied or blocked sites were held back (the guard cannot say what
// such an app reached at an address it already knew, so no more is claimed for the sites).
std::string guardedGapText(double lasted, const std::optional<std::string>& reason) {
    return localized("The Vorlane service wasn’t running for %@ (%@). Pinned apps were kept offline and nothing of "
                     "theirs went around Vorlane; other apps’ lookups of proxied or blocked sites were held back, and "
                     "apps that aren’t pinned used the regular network for everything else",
                     {JournalEvent::durationText(lasted), JournalEvent::gapReasonText(reason)});
}

std::string updatedText(double lasted, bool sites) {
    const auto duration = JournalEvent::durationText(lasted);
    if (sites)
        return localized("Vorlane was updating for %@: pinned apps were paused and did not connect. "
                         "Pinned sites could open directly in other apps",
                         {duration});
    return localized("Vorlane was updating for %@: pinned apps were paused and did not connect", {duration});
}

struct Sentence {
    Date now;

    std::string operator()(const JournalEvent::Paused&) const {
        return localized("Vorlane paused: apps use your regular connection");
    }
    std::string operator()(const JournalEvent::Resumed&) const { return localized("Pause ended"); }
    std::string operator()(const JournalEvent::Route& e) const {
        return localized("Route: %@", {JournalEvent::routeText(e.mode, e.proxy)});
    }
    std::string operator()(const JournalEvent::Timezone& e) const {
        if (!e.zone) return localized("Time zone: %@", {localized("System default")});
        std::string zone = TimezoneChoice::cityName(*e.zone);
        const auto offset = TimezoneChoice::offsetLabel(*e.zone, now);
        if (!offset.empty()) zone += " " + offset;
        return localized("Time zone: %@", {zone});
    }
    std::string operator()(const JournalEvent::Opened& e) const {
        if (!e.zone) return localized("%@ opened through Vorlane", {e.app});
        return localized("%@ opened through Vorlane, time zone %@", {e.app, TimezoneChoice::cityName(*e.zone)});
    }
    std::string operator()(const JournalEvent::ProxyDeletedApp&) const {
        return localized("Proxy deleted: this app stays offline until you pick another");
    }
    std::string operator()(const JournalEvent::ProxyDeletedSite&) const {
        return localized("Proxy deleted: this site stays blocked until you pick another");
    }
    std::string operator()(const JournalEvent::Outage& e) const {
        return localized("%@ is down. %@ is offline, nothing goes around the proxy", {e.proxy, e.app});
    }
    std::string operator()(const JournalEvent::Recovered& e) const {
        const auto duration = JournalEvent::durationText(e.lasted);
        if (e.refused < 1) return localized("%@ is back after %@", {e.proxy, duration});
        return localized("%@ is back after %@. Connections held back: %lld", {e.proxy, duration, e.refused});
    }
    std::string operator()(const JournalEvent::IncidentReport& e) const {
        const auto duration = JournalEvent::durationText(e.lasted);
        switch (e.kind) {
            case Incident::Kind::cutOff: {
                const auto exit = e.exit ? *e.exit : localized("Exit");
                // Refusals are counted only while the service runs: where a gap without the
                // guard overlapped, nobody can say that nothing went out directly.
                if (e.unguardedGap && e.reason)
                    return localized("%@ didn’t respond for %@ (%@): connections were held back while the Vorlane "
                                     "service ran, but it wasn’t running for part of this time and nothing kept the "
                                     "app offline then. Connections held back: %lld",
                                     {exit, duration, localizedProxyError(*e.reason), e.refused});
                if (e.unguardedGap)
                    return localized("%@ didn’t respond for %@: connections were held back while the Vorlane service "
                                     "ran, but it wasn’t running for part of this time and nothing kept the app "
                                     "offline then. Connections held back: %lld",
                                     {exit, duration, e.refused});
                // By the service's own counts some of the app's traffic was not in its hands
                // then (an app it could not tell apart, processes the system could not note).
                if (e.unheld && e.reason)
                    return localized("%@ didn’t respond for %@ (%@): connections were held back, but Vorlane couldn’t "
                                     "follow all of the app’s traffic then, so some of it may have gone out directly. "
                                     "Connections held back: %lld",
                                     {exit, duration, localizedProxyError(*e.reason), e.refused});
                if (e.unheld)
                    return localized("%@ didn’t respond for %@: connections were held back, but Vorlane couldn’t "
                                     "follow all of the app’s traffic then, so some of it may have gone out directly. "
                                     "Connections held back: %lld",
                                     {exit, duration, e.refused});
                if (e.reason)
                    return localized("%@ didn’t respond for %@ (%@): the app had no network, there were no IP leaks. "
                                     "Connections held back: %lld",
                                     {exit, duration, localizedProxyError(*e.reason), e.refused});
                return localized("%@ didn’t respond for %@: the app had no network, there were no IP leaks. "
                                 "Connections held back: %lld",
                                 {exit, duration, e.refused});
            }
            case Incident::Kind::unprotected:
                if (e.guarded) return guardedGapText(e.lasted, e.reason);
                return localized("The Vorlane service wasn’t running for %@ (%@): connections may have gone out directly",
                                 {duration, JournalEvent::gapReasonText(e.reason)});
            case Incident::Kind::update: return updatedText(e.lasted, false);
        }
        return {};
    }
    std::string operator()(const JournalEvent::Updated& e) const { return updatedText(e.lasted, e.sites); }
    std::string operator()(const JournalEvent::Gap& e) const {
        if (e.guarded) return guardedGapText(e.lasted, e.reason);
        const auto duration = JournalEvent::durationText(e.lasted);
        const auto reason = JournalEvent::gapReasonText(e.reason);
        auto names = e.apps;
        if (e.sites) names.push_back(localized("pinned sites in other apps"));
        if (names.empty())
            return localized("The Vorlane service wasn’t running for %@ (%@). No pinned app was open, nothing went around "
                             "Vorlane",
                             {duration, reason});
        return localized("The Vorlane service wasn’t running for %@ (%@). Could have connected directly: %@",
                         {duration, reason, joined(names)});
    }
};

}  // namespace

std::string JournalEvent::text(Date now) const { return std::visit(Sentence{now}, value); }

std::string JournalEvent::routeText(AppMode mode, const std::optional<std::string>& proxy) {
    switch (mode) {
        case AppMode::proxy: return localized("through %@", {proxy ? *proxy : localized("proxy")});
        case AppMode::blocked: return localized("no network");
        case AppMode::direct: return localized("regular network");
        case AppMode::bypass: return localized("around VPN");
    }
    return {};
}

std::string JournalEvent::durationText(double seconds) {
    const auto s = wholeSeconds(seconds);
    if (s <= 59) return localized("%lld s", {s});
    if (s < 3600) return localized("%lld min", {s / 60});
    return localized("%lld h %lld min", {s / 3600, s % 3600 / 60});
}

std::string JournalEvent::gapReasonText(const std::optional<std::string>& reason) {
    // The engine's reasons are compared in the words it sends, which journals keep.
    if (!reason) return localized("the Vorlane service wasn't running");
    if (*reason == "Mac was starting up") return localized("the Mac was starting up");
    if (*reason == "network extension was stopped") return localized("the Vorlane service was stopped");
    if (*reason == "network extension restarted after a crash")
        return localized("the Vorlane service restarted after a crash");
    if (*reason == "network extension was updated") return localized("the Vorlane service was updated");
    return *reason;
}

std::string JournalEvent::exitName(AppMode mode, const std::optional<Uuid>& proxyID, const RoutingProfile& profile) {
    switch (mode) {
        case AppMode::proxy: {
            const auto proxy = profile.proxy(proxyID);
            return proxy ? proxy->name : localized("Proxy");
        }
        case AppMode::bypass: return localized("Around-VPN exit");
        case AppMode::blocked:
        case AppMode::direct: return localized("Network");
    }
    return {};
}

}  // namespace vorlane
