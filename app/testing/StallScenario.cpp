#include "app/testing/StallScenario.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTimer>

#include "app/model/AppModel.h"
#include "app/model/history/HistoryFile.h"
#include "app/services/BackgroundFileWrites.h"
#include "app/services/ControlChannel.h"
#include "app/services/JsonSettingsFile.h"
#include "app/services/LiveEngine.h"
#include "app/services/ProcWorkspace.h"
#include "app/services/QtScheduler.h"
#include "app/services/SystemdTunnel.h"
#include "app/testing/FakeSystemd.h"
#include "app/testing/Fakes.h"
#include "platform/AtomicFile.h"
#include "testkit/PrivateBus.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testing {
namespace {

constexpr int kSlowProcesses = 300;
constexpr auto kSlowRead = std::chrono::milliseconds(1);
constexpr std::int64_t kMinutesADay = 1440;

// Processes read as slowly as a /proc on a loaded machine: a third of a second for a look.
class SlowProcessTable final : public platform::ProcessTable {
public:
    std::vector<std::int32_t> allPIDs() const override {
        std::vector<std::int32_t> pids;
        for (int i = 0; i < kSlowProcesses; ++i) pids.push_back(10000 + i);
        return pids;
    }
    std::optional<std::uint64_t> startTime(std::int32_t) const override { return 100; }
    std::optional<std::string> executablePath(std::int32_t pid, std::optional<std::uint64_t>) const override {
        return "/opt/slow/program-" + std::to_string(pid);
    }
    std::optional<platform::ProcessDescription> describe(std::int32_t pid) const override {
        std::this_thread::sleep_for(kSlowRead);
        const std::string program = "/opt/slow/program-" + std::to_string(pid);
        return platform::ProcessDescription{pid, 1, 'S', 100, 1000, program, program};
    }
    std::optional<std::vector<platform::SocketDescriptor>> sockets(std::int32_t) const override { return {}; }
    bool holdsSocket(std::int32_t, int, std::uint64_t) const override { return false; }
    std::vector<std::uint64_t> tcpSocketInodes(std::uint16_t, std::uint16_t) const override { return {}; }
};

// A full day of minutes for every app rule, written as the app writes its history.
void writeHistory(const std::string& path, const RoutingProfile& profile, Date now) {
    const std::int64_t current = static_cast<std::int64_t>(now.unixTime() / 60);
    std::unordered_map<Uuid, MinuteBuckets> minutes;
    for (const auto& route : profile.routes) {
        MinuteBuckets& buckets = minutes[route.id];
        for (std::int64_t minute = current - kMinutesADay + 1; minute <= current; ++minute) {
            buckets.emplace_hint(buckets.end(), minute,
                                 HistoryMinute{{minute, 123456789, 4321, 12, 3}, route.mode, false, false});
        }
    }
    platform::writeFileAtomically(
        path, [&](const platform::ContentsSink& sink) { HistoryFile::encode(minutes, {}, {}, sink); }, 0600);
}

// The longest gap between two turns of a 1 ms timer while `until` is false.
template <class Until>
double probe(Until until) {
    using Clock = std::chrono::steady_clock;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    auto last = Clock::now();
    Clock::duration longest{};
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start();
    last = Clock::now();
    while (!until()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return std::chrono::duration<double, std::milli>(longest).count();
}

}  // namespace

struct StallScenario::Parts {
    explicit Parts(RoutingProfile profile) : folder(), bus(folder.path()) {
        systemd = std::make_unique<FakeSystemd>(bus.address(), "inactive");
        systemd->stopAnswering();
        const Date now = platform::SystemClock::shared().now();
        const std::string data = folder.file("data/Vorlane");
        std::filesystem::create_directories(data);
        platform::writeFileAtomically(data + "/profile.json", json::encodeText(profile), 0600);
        writeHistory(data + "/activity.json", profile, now);

        settings = std::make_unique<JsonSettingsFile>(folder.file("config/settings.json"), platform::SystemClock::shared(),
                                                      scheduler, writes);
        SystemdSetup setup;
        setup.helper = folder.file("no-helper");
        setup.daemon = folder.file("no-daemon");
        setup.configFile = folder.file("extension.json");
        tunnel = std::make_unique<SystemdTunnel>(
            setup, QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "stall-scenario"), scheduler);
        channel = std::make_unique<ControlChannel>(*tunnel);

        environment.build = "stall";
        environment.supportFolder = folder.file("data");
        model = std::make_unique<AppModel>(
            AppServices{platform::SystemClock::shared(), scheduler, *settings, sounds, secrets, workspace, loginItems,
                        urls, clipboard, files, launcher, http, writes, work,
                        [this] { return std::unique_ptr<EngineClient>(new LiveEngine(*tunnel, *channel, *settings, scheduler)); },
                        {}, [] {}, {}},
            environment);
    }
    ~Parts() {
        model.reset();
        channel.reset();
        tunnel.reset();
        QDBusConnection::disconnectFromBus("stall-scenario");
    }

    testkit::TemporaryFolder folder;
    testkit::PrivateBus bus;
    std::unique_ptr<FakeSystemd> systemd;
    QtScheduler scheduler;
    BackgroundFileWrites writes;
    ImmediateWork work;
    SlowProcessTable table;
    ProcWorkspace workspace{table};
    std::unique_ptr<JsonSettingsFile> settings;
    SilentSounds sounds;
    MemorySecretItems secrets;
    FakeLoginItems loginItems;
    FakeUrlOpener urls;
    FakeClipboard clipboard;
    FakeFileChooser files;
    FakeLauncher launcher;
    FakeHttpClient http;
    std::unique_ptr<SystemdTunnel> tunnel;
    std::unique_ptr<ControlChannel> channel;
    AppEnvironment environment;
    std::unique_ptr<AppModel> model;
    bool historySaved = false;
    std::filesystem::file_time_type historyWritten;
    std::filesystem::file_time_type profileWritten;
};

StallScenario::StallScenario(RoutingProfile profile) : parts_(std::make_unique<Parts>(std::move(profile))) {
    parts_->historyWritten = std::filesystem::last_write_time(parts_->folder.file("data/Vorlane/activity.json"));
    parts_->profileWritten = std::filesystem::last_write_time(parts_->folder.file("data/Vorlane/profile.json"));
}

StallScenario::~StallScenario() = default;

double StallScenario::run(double seconds) {
    AppModel& model = *parts_->model;
    model.start();
    QElapsedTimer elapsed;
    elapsed.start();
    int step = 0;
    QTimer edits;
    QObject::connect(&edits, &QTimer::timeout, [&] {
        ++step;
        // An edit of the profile (saved and pushed), and of the settings.
        const auto& routes = model.profile().routes;
        if (routes.size() >= 2) model.list().moveItem(routes.back().id, routes.front().id);
        model.showPill.set(step % 2 == 0);
        // Once, the whole history: as its minute save does.
        if (step == 2) {
            model.history().append(JournalEvent::resumed(), std::nullopt, JournalEntry::Kind::info, model.now());
            model.history().save(model.now(), true);
            parts_->historySaved = true;
        }
    });
    edits.start(250);
    const double longest = probe([&] { return elapsed.elapsed() >= static_cast<qint64>(seconds * 1000); });
    edits.stop();
    parts_->writes.flush();
    return longest;
}

double StallScenario::idleLoop(double seconds) {
    QElapsedTimer elapsed;
    elapsed.start();
    return probe([&] { return elapsed.elapsed() >= static_cast<qint64>(seconds * 1000); });
}

std::uintmax_t StallScenario::historyBytes() const {
    return std::filesystem::file_size(parts_->folder.file("data/Vorlane/activity.json"));
}

bool StallScenario::wroteFiles() const {
    const auto& folder = parts_->folder;
    return parts_->historySaved &&
           std::filesystem::last_write_time(folder.file("data/Vorlane/activity.json")) != parts_->historyWritten &&
           std::filesystem::last_write_time(folder.file("data/Vorlane/profile.json")) != parts_->profileWritten &&
           std::filesystem::exists(folder.file("config/settings.json"));
}

}  // namespace vorlane::testing
