// The app beside its daemon: start-up of the model to its first status from the daemon (beside
// the daemon alone started and asked for its status), and resident memory over polls with a
// 100-route profile (beside the process before the model existed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include "app/model/AppModel.h"
#include "app/services/ControlChannel.h"
#include "app/services/DaemonSupervisor.h"
#include "app/services/BackgroundFileWrites.h"
#include "app/services/LiveEngine.h"
#include "app/services/ProcWorkspace.h"
#include "app/services/QtScheduler.h"
#include "app/testing/Fakes.h"
#include "engine/control/ControlClient.h"
#include "testkit/ExtensionConfigText.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void waitUntil(const std::function<bool()>& condition) {
    while (!condition()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

// One app: the model over the real daemon through the supervisor, in a folder of its own.
struct App {
    explicit App(RoutingProfile profile) {
        SupervisorSetup setup;
        setup.program = VORLANE_DAEMON_PATH;
        setup.stateFolder = folder.file("state");
        setup.configFile = folder.file("extension.json");
        setup.socketPath = folder.file("engine.sock");
        supervisor = std::make_unique<DaemonSupervisor>(setup, scheduler);
        channel = std::make_unique<ControlChannel>(*supervisor);
        environment.build = VORLANE_BUILD_STRING;
        environment.supportFolder = folder.file("support");
        AppServices services{
            platform::SystemClock::shared(), scheduler, settings, sounds, secrets, workspace, loginItems, urls,
            clipboard, files, launcher, http, writes, work,
            [this] { return std::unique_ptr<EngineClient>(new LiveEngine(*supervisor, *channel, settings, scheduler)); },
            [] { return std::unique_ptr<Prompts>(new AllowAll); },
            [] {},
            {},
        };
        model = std::make_unique<AppModel>(std::move(services), environment);
        model->profile.set(std::move(profile));
    }
    // The supervisor does not wait for the daemon at its end: it is stopped and waited for here,
    // so that it neither writes into the folder on its way out nor runs beside the next round.
    ~App() {
        model.reset();
        supervisor->stop();
        waitUntil([this] { return supervisor->pid() == 0; });
    }
    testkit::TemporaryFolder folder;
    QtScheduler scheduler;
    MemorySettings settings;
    testing::RecordingSounds sounds;
    MemorySecretItems secrets;
    ProcWorkspace workspace;
    testing::FakeLoginItems loginItems;
    testing::FakeUrlOpener urls;
    testing::FakeClipboard clipboard;
    testing::FakeFileChooser files;
    testing::FakeLauncher launcher;
    testing::FakeHttpClient http;
    BackgroundFileWrites writes;
    ImmediateWork work;
    AppEnvironment environment;
    std::unique_ptr<DaemonSupervisor> supervisor;
    std::unique_ptr<ControlChannel> channel;
    std::unique_ptr<AppModel> model;
};

RoutingProfile hundredRoutes() {
    RoutingProfile profile;
    for (int i = 0; i < 100; ++i) {
        const std::string path = "/opt/bench-app-" + std::to_string(i);
        profile.routes.push_back(AppRoute::make(Uuid::random(), ApplicationRule{path, "App", "app", {"app"}},
                                                i % 2 ? AppMode::blocked : AppMode::direct));
    }
    return profile;
}

void BM_StartToFirstStatus(benchmark::State& state) {
    for (auto _ : state) {
        App app(RoutingProfile{});
        QElapsedTimer timer;
        timer.start();
        app.model->start();
        waitUntil([&] { return app.model->status().has_value(); });
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_StartToFirstStatus)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The peer: the daemon alone, started and asked for its status until it answers.
void BM_DaemonAloneToFirstStatus(benchmark::State& state) {
    for (auto _ : state) {
        testkit::TemporaryFolder folder;
        std::ofstream(folder.file("extension.json"))
            << testkit::extensionConfigText({{"allowedUids", Json::array({::getuid()})}});
        QElapsedTimer timer;
        timer.start();
        QProcess daemon;
        daemon.start(VORLANE_DAEMON_PATH, {"--state-dir", QString::fromStdString(folder.file("state")), "--config",
                                           QString::fromStdString(folder.file("extension.json")), "--socket",
                                           QString::fromStdString(folder.file("engine.sock")), "--flow-source", "none"});
        const ControlClient client(ControlClient::Options{folder.file("engine.sock"), ::geteuid()});
        for (;;) {
            try {
                client.send(EngineRequest(EngineRequest::Command::status), std::chrono::seconds(5));
                break;
            } catch (const ControlError&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        daemon.terminate();
        daemon.waitForFinished();
    }
}
BENCHMARK(BM_DaemonAloneToFirstStatus)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// 200 polls, the number of ten minutes at one every three seconds, back to back.
void BM_MemoryOverPolls(benchmark::State& state) {
    const double before = residentMiB();
    for (auto _ : state) {
        App app(hundredRoutes());
        app.model->start();
        waitUntil([&] { return app.model->status().has_value(); });
        const auto poll = [&] {
            waitUntil([&] { return !app.model->engine().pollInFlight(); });
            app.model->engine().refreshStatus();
            waitUntil([&] { return !app.model->engine().pollInFlight(); });
        };
        for (int i = 0; i < 20; ++i) poll();
        const double warm = residentMiB();
        for (int i = 0; i < 180; ++i) poll();
        const double after = residentMiB();
        state.counters["rss_MiB_after_200_polls"] = after;
        state.counters["growth_KiB_per_poll"] = (after - warm) * 1024.0 / 180.0;
        state.counters["rss_MiB_before_model"] = before;
    }
}
BENCHMARK(BM_MemoryOverPolls)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace vorlane

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
