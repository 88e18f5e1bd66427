// The app's model driving the real daemon through the supervisor, headless: installing,
// starting, running; pushes and digests; a killed daemon restarted; pause and resume; pinned
// apps held while the daemon is replaced; proxies added from the add sheet and checked through
// real proxies against a local check service.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <QProcess>
#include <QTest>

#include "app/model/AppModel.h"
#include "app/model/proxies/AddProxyForm.h"
#include "app/model/proxies/ProxyLines.h"
#include "app/services/ControlChannel.h"
#include "app/services/DaemonSupervisor.h"
#include "app/services/LiveEngine.h"
#include "app/testing/FreshWorkspace.h"
#include "app/services/QtScheduler.h"
#include "app/testing/Fakes.h"
#include "app/testing/WaitFor.h"
#include "engine/protocol/EngineRequest.h"
#include "testkit/LocalCheckService.h"
#include "testkit/ProxyPeers.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
constexpr int kWait = 30000;

// Counts the applies that pass through to the daemon.
class CountingChannel final : public ProviderChannel {
public:
    explicit CountingChannel(ProviderChannel& inner) : inner_(inner) {}
    void send(std::string request, double deadline, std::function<void(ChannelReply)> done) override {
        if (EngineRequest::decode(request).command == EngineRequest::Command::apply) ++applies;
        inner_.send(std::move(request), deadline, std::move(done));
    }
    int applies = 0;

private:
    ProviderChannel& inner_;
};

class LiveDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The daemon is run from a copy, so that the test can put a new build in its place.
        program = folder.file("bin/vorlane-extension");
        fs::create_directories(folder.file("bin"));
        fs::copy_file(VORLANE_DAEMON_PATH, program);
        SupervisorSetup setup;
        setup.program = program;
        setup.stateFolder = folder.file("state");
        setup.configFile = folder.file("config/extension.json");
        setup.socketPath = folder.file("run/engine.sock");
        setup.flowSource = "none";
        setup.extraArguments = daemonArguments;
        supervisor = std::make_unique<DaemonSupervisor>(setup, scheduler);
        control = std::make_unique<ControlChannel>(*supervisor);
        channel = std::make_unique<CountingChannel>(*control);

        environment.build = "test";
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
        connect();
    }
    void TearDown() override {
        model.reset();
        // The supervisor does not wait for the daemon at its end: it is stopped here and waited
        // for, so that it writes nothing into the test's folder on its way out.
        supervisor->stop();
        EXPECT_TRUE(QTest::qWaitFor([this] { return supervisor->pid() == 0; }, kWait));
        for (auto* sleeper : sleepers) {
            ::kill(static_cast<pid_t>(sleeper->processId()), SIGKILL);
            sleeper->waitForFinished();
            delete sleeper;
        }
    }
    void connect() {
        QObject::connect(model.get(), &AppModel::availabilityChanged,
                         [this] { seen.push_back(model->availability().kind()); });
    }
    bool waitFor(const std::function<bool()>& condition) { return testing::waitFor(condition, kWait); }
    bool running() const { return model->availability().kind() == EngineAvailability::Kind::running; }
    // A poll that agrees with the app's state.
    bool inStep() const {
        return model->status() &&
               model->status()->stateDigest == model->client().stateDigest(model->engine().engineSnapshot());
    }
    void startRunning() {
        model->start();
        ASSERT_TRUE(waitFor([this] { return running() && inStep(); }));
    }
    // A new build of the daemon in the program's place (a new file; the running one keeps its own).
    void putNewBuild() {
        const std::string next = program + ".next";
        fs::copy_file(program, next);
        std::ofstream(next, std::ios::app) << "\n";
        fs::permissions(next, fs::perms(0755));
        fs::rename(next, program);
    }
    char stateOf(std::int64_t pid) {
        const auto app = workspace.process(static_cast<std::int32_t>(pid));
        return app ? app->state : '?';
    }

    testkit::TemporaryFolder folder;
    // Given to the daemon after the supervisor's own.
    std::vector<std::string> daemonArguments;
    std::string program;
    QtScheduler scheduler;
    MemorySettings settings;
    testing::RecordingSounds sounds;
    MemorySecretItems secrets;
    testing::FreshWorkspace workspace;
    testing::FakeLoginItems loginItems;
    testing::FakeUrlOpener urls;
    testing::FakeClipboard clipboard;
    testing::FakeFileChooser files;
    testing::FakeLauncher launcher;
    testing::FakeHttpClient http;
    ImmediateFileWrites writes;
    ImmediateWork work;
    AppEnvironment environment;
    std::unique_ptr<DaemonSupervisor> supervisor;
    std::unique_ptr<ControlChannel> control;
    std::unique_ptr<CountingChannel> channel;
    std::unique_ptr<AppModel> model;
    std::vector<EngineAvailability::Kind> seen;
    std::vector<QProcess*> sleepers;
};

using K = EngineAvailability::Kind;

TEST_F(LiveDaemonTest, InstallsStartsRunsAndFollowsEdits) {
    startRunning();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], K::installing);
    EXPECT_EQ(seen[1], K::starting);
    EXPECT_TRUE(fs::exists(folder.file("config/extension.json")));

    const int before = channel->applies;
    RoutingProfile edited = model->profile();
    edited.sites.push_back(SiteRule{Uuid::random(), "example.com", AppMode::blocked, std::nullopt, std::nullopt});
    model->profile.set(edited);
    ASSERT_TRUE(waitFor([&] { return channel->applies == before + 1 && inStep(); }));
    // The next polls agree and push nothing more.
    QTest::qWait(static_cast<int>(EngineSync::kPollInterval * 1000 * 2));
    EXPECT_EQ(channel->applies, before + 1);
    EXPECT_TRUE(inStep());
}

TEST_F(LiveDaemonTest, AKilledDaemonIsNoticedAndStartedAgain) {
    startRunning();
    const auto first = supervisor->pid();
    ASSERT_GT(first, 0);
    seen.clear();
    ::kill(static_cast<pid_t>(first), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return std::find(seen.begin(), seen.end(), K::starting) != seen.end(); }));
    ASSERT_TRUE(waitFor([&] { return running() && supervisor->pid() > 0 && supervisor->pid() != first; }));
    ASSERT_TRUE(waitFor([&] { return inStep(); }));
}

// Deleting the proxies deletes their passwords from the engine's files as the daemon wrote them:
// the state and its previous copy, which otherwise kept the state from before the deletion.
TEST_F(LiveDaemonTest, RemovedProxiesLeaveNoPasswordInTheEnginesFiles) {
    startRunning();
    const std::vector<std::string> passwords = {"live-secret-one", "live-secret-two"};
    for (std::size_t i = 0; i < passwords.size(); ++i) {
        ProxyImport line;
        line.host = "127.0.0.1";
        line.port = static_cast<std::uint16_t>(1080 + i);
        line.username = "user";
        line.password = passwords[i];
        ASSERT_EQ(model->proxies().addProxies({line}), 1u);
        ASSERT_TRUE(waitFor([this] { return inStep(); }));
    }
    const auto read = [](const std::string& path) {
        std::ifstream file(path);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    };
    // The state of the app's user (the test's own, root), in that user's folder.
    const std::string state = folder.file("state/users/0/engine-state.json"),
                      previous = folder.file("state/users/0/engine-state.previous.json");
    ASSERT_NE(read(state).find(passwords[1]), std::string::npos);
    ASSERT_NE(read(previous).find(passwords[0]), std::string::npos);

    model->proxies().removeAllProxies();
    ASSERT_TRUE(waitFor([this] { return model->profile().proxies.empty() && inStep(); }));
    for (const auto& file : {state, previous}) {
        const std::string bytes = read(file);
        for (const auto& password : passwords) EXPECT_EQ(bytes.find(password), std::string::npos) << file << ": " << bytes;
    }
}

// The daemon here runs without a flow source: it answers and checks, and diverts nothing. The
// app says so everywhere it judges protection, never "protected".
TEST_F(LiveDaemonTest, ADaemonThatDivertsNothingIsNeverCalledProtection) {
    RoutingProfile profile;
    profile.sites = {SiteRule{Uuid::random(), "example.com", AppMode::blocked, std::nullopt, std::nullopt}};
    model->profile.set(profile);
    startRunning();
    ASSERT_EQ(model->status()->diverting, false);
    const auto& protection = model->protection();
    EXPECT_TRUE(protection.notRouting());
    EXPECT_EQ(protection.engineAndPinItems()[0].title, "Vorlane is not routing");
    EXPECT_FALSE(protection.protectionVerdict().isProtected);
    EXPECT_EQ(protection.menuBarState(), MenuBarState::off);
    EXPECT_EQ(protection.siteState(profile.sites[0]).title, "Not routing");
}

TEST_F(LiveDaemonTest, PauseStopsTheDaemonAndResumeStartsIt) {
    startRunning();
    model->engineControl().setPaused(true);
    ASSERT_TRUE(waitFor([&] { return model->isPaused() && supervisor->pid() == 0; }));
    QTest::qWait(1500);
    EXPECT_EQ(supervisor->pid(), 0);  // not brought back while paused
    model->engineControl().setPaused(false);
    ASSERT_TRUE(waitFor([&] { return running() && supervisor->pid() > 0; }));
}

TEST_F(LiveDaemonTest, PinnedAppsAreHeldWhileTheDaemonIsReplaced) {
    // A pinned app: copies of sleep inside an app folder of the test's own.
    const std::string app = folder.file("apps/Sleeper");
    fs::create_directories(app + "/bin");
    fs::copy_file("/bin/sleep", app + "/bin/sleep");
    for (int i = 0; i < 2; ++i) {
        auto* sleeper = new QProcess;
        sleeper->start(QString::fromStdString(app + "/bin/sleep"), {"300"});
        ASSERT_TRUE(sleeper->waitForStarted());
        sleepers.push_back(sleeper);
    }
    RoutingProfile profile;
    profile.routes = {AppRoute::make(Uuid::random(), ApplicationRule{app, "Sleeper", "sleep", {"sleep"}}, AppMode::blocked)};
    model->profile.set(profile);
    startRunning();
    const auto oldDaemon = supervisor->pid();

    putNewBuild();
    model->engineControl().reactivateEngine();
    // Held before the old daemon is stopped.
    EXPECT_EQ(model->heldForUpdate().size(), 2u);
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(sleepers.begin(), sleepers.end(), [&](QProcess* p) { return stateOf(p->processId()) == 'T'; });
    }));
    // Continued once the new daemon reports a state that agrees with the app's.
    ASSERT_TRUE(waitFor([&] { return model->heldForUpdate().empty(); }));
    EXPECT_NE(supervisor->pid(), oldDaemon);
    for (auto* sleeper : sleepers) EXPECT_NE(stateOf(sleeper->processId()), 'T');
}

// The daemon probes through the proxies at a local echo page and looks the exit up at a local
// check service.
class LiveProxyChecksTest : public LiveDaemonTest {
protected:
    static constexpr const char* kExit = "198.51.100.77";

    void SetUp() override {
        daemonArguments = {"--probe-endpoint", "127.0.0.1:" + std::to_string(echo.port()) + "/", "--check-ca",
                           service.caFile()};
        for (const auto& rule : service.connectTo()) {
            daemonArguments.push_back("--connect-to");
            daemonArguments.push_back(rule);
        }
        LiveDaemonTest::SetUp();
    }

    testkit::LocalWebServer echo{[](const testkit::WebRequest&) { return testkit::WebReply::text(200, std::string(kExit) + "\n"); }};
    testkit::LocalCheckService service{[](const testkit::WebRequest& request) {
        if (request.host != testkit::kCheckHost) {
            return testkit::WebReply::text(200, std::string("ip=") + kExit + "\nloc=" + (request.host == "claude.ai" ? "nl" : "de") + "\n");
        }
        return testkit::WebReply::json(200, std::string(R"({"ip":")") + kExit +
                                                 R"(","network":"residential","listed":[],"country":"DE","sources":[],)"
                                                 R"("checkedAt":"2026-11-09T08:30:00Z"})");
    }};
};

TEST_F(LiveProxyChecksTest, PastedProxiesAreCheckedAndJudgedThroughTheDaemon) {
    auto socks = testkit::startMicrosocks(testkit::Login{"alice", "s3cret"});
    auto tiny = testkit::startTinyproxy(testkit::Login{"bob", "hunter2"});
    startRunning();
    AddProxyForm sheet;
    sheet.several = true;
    sheet.text = "socks5://alice:s3cret@127.0.0.1:" + std::to_string(socks->port()) + "\nhttp://bob:hunter2@127.0.0.1:" +
                 std::to_string(tiny->port()) + "\n";
    ASSERT_EQ(model->proxies().addFromSheet(sheet), 2u);
    const auto proxies = model->profile().proxies;
    auto judged = [&](const ProxyProfile& proxy) {
        const auto health = model->proxies().health(proxy.id);
        return health && health->state == ProxyCheck::ok && health->report && !health->isBusy();
    };
    ASSERT_TRUE(waitFor([&] { return judged(proxies[0]) && judged(proxies[1]); }));
    for (const auto& proxy : proxies) {
        SCOPED_TRACE(proxy.host + ":" + std::to_string(proxy.port));
        const auto panel = ProxyLines::panel(model->proxyPageFacts(), proxy);
        EXPECT_EQ(panel.status, ProxyLines::Panel::Status::report);
        EXPECT_TRUE(panel.reportCurrent);
        const auto row = ProxyLines::row(model->proxyPageFacts(), proxy);
        EXPECT_EQ(row.detail, kExit);
        EXPECT_EQ(row.network, "Home network");
        // Claude places the exit in the Netherlands: the score says so by name.
        EXPECT_EQ(row.score, 90);
    }
}

// A keyring that does not answer leaves a proxy's login without its password; the proxy then
// refuses the daemon's login. The checklist names that cause, not an outage, offers to type the
// password, and once it is typed the proxy works.
TEST_F(LiveProxyChecksTest, AProxyLoginWithoutItsPasswordIsNamedAsTheCause) {
    auto tiny = testkit::startTinyproxy(testkit::Login{"bob", "hunter2"});
    secrets.failWith = -2;  // no keyring answers in this session
    startRunning();
    ASSERT_TRUE(waitFor([this] { return model->keyringUnavailable(); }));
    ProxyImport line;
    line.kind = ProxyKind::http;
    line.host = "127.0.0.1";
    line.port = tiny->port();
    line.username = "bob";
    ASSERT_EQ(model->proxies().addProxies({line}), 1u);
    const ProxyProfile proxy = model->profile().proxies.front();
    RoutingProfile pinned = model->profile();
    pinned.routes = {AppRoute::make(Uuid::random(), ApplicationRule{"/usr/bin/curl", "curl", "curl", {"curl"}},
                                    AppMode::proxy, proxy.id)};
    model->profile.set(pinned);
    model->proxies().checkProxy(proxy.id);

    const std::string id = "password|" + proxy.id.text();
    const auto found = [&]() -> std::optional<ProtectionItem> {
        for (auto& item : model->protection().protectionChecks())
            if (item.id == id) return item;
        return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] { return found().has_value(); }));
    const auto item = *found();
    EXPECT_EQ(item.title, "Proxy 127.0.0.1 has no password");
    EXPECT_NE(item.detail.find("The keyring can’t be reached"), std::string::npos) << item.detail;
    for (const auto& other : model->protection().protectionChecks()) EXPECT_NE(other.id, "down|" + proxy.id.text());
    ASSERT_TRUE(item.action);
    model->protection().perform(*item.action);
    EXPECT_EQ(model->editingProxy(), proxy.id);

    // Typed in the sheet (kept for this run, the keyring still away): the login goes through.
    model->proxies().updateProxy(proxy, "hunter2");
    model->proxies().checkProxy(proxy.id);
    ASSERT_TRUE(waitFor([&] {
        const auto health = model->proxies().health(proxy.id);
        return health && health->state == ProxyCheck::ok && !health->isBusy();
    }));
    EXPECT_FALSE(found());
    bool working = false;
    for (const auto& each : model->protection().protectionChecks())
        working = working || (each.id == "proxy|" + proxy.id.text() && each.level == ProtectionItem::Level::ok);
    EXPECT_TRUE(working);
}

}  // namespace
}  // namespace vorlane
