// The installed form. The unit's state comes from a stand-in systemd on a private bus of the
// test's own; the privileged helper runs as root with a recording systemctl, its files under a
// folder of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QTest>

#include "app/services/QtScheduler.h"
#include "app/services/SystemdTunnel.h"
#include "app/testing/FakeSystemd.h"
#include "app/testing/LoopTicker.h"
#include "engine/protocol/EngineStatus.h"
#include "testkit/ExtensionConfigText.h"
#include "testkit/FileFacts.h"
#include "testkit/PrivateBus.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using testkit::fileText;

namespace fs = std::filesystem;

// A tunnel on a private bus; the helper is a stand-in that records its arguments and succeeds,
// run through a stand-in pkexec when the test does not run as root.
class SystemdBusTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
    }
    // A new client connection to `address` (the private bus unless named).
    QDBusConnection connect(const std::string& address = {}) {
        const QString name = QStringLiteral("tunnel-test-%1").arg(connections_.size());
        connections_ << name;
        return QDBusConnection::connectToBus(QString::fromStdString(address.empty() ? bus.address() : address), name);
    }
    SystemdSetup setup() const {
        SystemdSetup s;
        s.helper = folder.write("helper", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/helper-calls\"\n", fs::perms(0755));
        s.pkexec = folder.write("pkexec", "#!/bin/sh\nexec \"$@\"\n", fs::perms(0755));
        s.daemon = folder.write("vorlane-extension", "#!/bin/sh\n", fs::perms(0755));
        s.configFile = folder.file("extension.json");
        s.unitFile = folder.file("vorlane-extension.service");
        s.version = "test-build+1";
        return s;
    }
    // The unit as the helper of `version` left it.
    void installUnit(const std::string& version) const {
        folder.write("vorlane-extension.service", "# Vorlane service version: " + version + "\n[Service]\n");
    }
    std::optional<TunnelConfiguration> load(SystemdTunnel& tunnel) {
        std::optional<std::optional<TunnelConfiguration>> loaded;
        tunnel.loadConfiguration([&loaded](Outcome<std::optional<TunnelConfiguration>> outcome) { loaded = outcome.value(); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return loaded.has_value(); }, 5000));
        return loaded.value_or(std::nullopt);
    }

    testkit::TemporaryFolder folder;
    testkit::PrivateBus bus{folder.path()};
    QtScheduler scheduler;

private:
    QStringList connections_;
};

TEST_F(SystemdBusTest, TheUnitsStateArrivesAsSignals) {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    FakeSystemd systemd(bus.address(), "inactive");
    ASSERT_TRUE(systemd.onBus());
    SystemdTunnel tunnel(setup(), connect(), scheduler);
    std::vector<TunnelStatus> seen;
    tunnel.onStatusChanged = [&] { seen.push_back(tunnel.status()); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return tunnel.status() == TunnelStatus::disconnected; }, 5000));
    EXPECT_EQ(systemd.subscriptions(), 1);
    EXPECT_EQ(tunnel.problem(), "");

    const std::vector<std::pair<QString, TunnelStatus>> states{
        {"activating", TunnelStatus::connecting},   {"active", TunnelStatus::connected},
        {"reloading", TunnelStatus::connecting},    {"active", TunnelStatus::connected},
        {"deactivating", TunnelStatus::disconnecting}, {"failed", TunnelStatus::disconnected},
        {"maintenance", TunnelStatus::invalid},     {"inactive", TunnelStatus::disconnected},
    };
    for (const auto& [state, status] : states) {
        SCOPED_TRACE(state.toStdString());
        systemd.setActiveState(state);
        EXPECT_TRUE(QTest::qWaitFor([&, status = status] { return tunnel.status() == status; }, 5000));
    }
    // A change named without its value is read.
    systemd.invalidateActiveState("active");
    EXPECT_TRUE(QTest::qWaitFor([&] { return tunnel.status() == TunnelStatus::connected; }, 5000));
    std::vector<TunnelStatus> expected{TunnelStatus::disconnected};
    for (const auto& row : states) expected.push_back(row.second);
    expected.push_back(TunnelStatus::connected);
    EXPECT_EQ(seen, expected);

    // Anyone else on the bus telling of the unit is not heard.
    QDBusConnection other = connect();
    QDBusMessage spoof = QDBusMessage::createSignal(FakeSystemd::kUnitPath, "org.freedesktop.DBus.Properties",
                                                    "PropertiesChanged");
    spoof << QStringLiteral("org.freedesktop.systemd1.Unit") << QVariantMap{{"ActiveState", "inactive"}} << QStringList{};
    ASSERT_TRUE(other.send(spoof));
    systemd.setActiveState("activating");  // after the spoof, from the same bus
    ASSERT_TRUE(QTest::qWaitFor([&] { return tunnel.status() == TunnelStatus::connecting; }, 5000));
    EXPECT_EQ(seen.back(), TunnelStatus::connecting);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), TunnelStatus::disconnected), 3);
}

TEST_F(SystemdBusTest, WithoutSystemdTheStatusSaysSoAtOnceAndSystemdIsFollowedOnceItComes) {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    folder.write("extension.json", testkit::extensionConfigText());
    testing::LoopTicker ticker;
    SystemdTunnel tunnel(setup(), connect(), scheduler);
    const auto loaded = load(tunnel);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->enabled);
    EXPECT_EQ(tunnel.status(), TunnelStatus::invalid);
    EXPECT_EQ(tunnel.problem(), "systemd is not on the system bus");

    {
        FakeSystemd systemd(bus.address(), "active");
        ASSERT_TRUE(systemd.onBus());
        ASSERT_TRUE(QTest::qWaitFor([&] { return tunnel.status() == TunnelStatus::connected; }, 5000));
        EXPECT_EQ(tunnel.problem(), "");
        EXPECT_EQ(systemd.subscriptions(), 1);
        systemd.setActiveState("deactivating");
        EXPECT_TRUE(QTest::qWaitFor([&] { return tunnel.status() == TunnelStatus::disconnecting; }, 5000));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return tunnel.status() == TunnelStatus::invalid; }, 5000));
    EXPECT_EQ(tunnel.problem(), "systemd left the system bus");
    EXPECT_LT(ticker.longestGapMillis(), 250) << "the event loop stood still";

    // No bus at all.
    SystemdTunnel alone(setup(), connect("unix:path=" + folder.file("no-bus")), scheduler);
    EXPECT_EQ(alone.status(), TunnelStatus::invalid);
    EXPECT_EQ(alone.problem().rfind("the system bus is not reachable", 0), 0u) << alone.problem();
    EXPECT_TRUE(load(alone));
}

TEST_F(SystemdBusTest, ASystemdThatNeverAnswersDoesNotHoldUpTheApp) {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    FakeSystemd systemd(bus.address(), "active");
    ASSERT_TRUE(systemd.onBus());
    systemd.stopAnswering();
    folder.write("extension.json", testkit::extensionConfigText());
    SystemdSetup slow = setup();
    slow.callTimeoutMillis = 300;
    testing::LoopTicker ticker;
    SystemdTunnel tunnel(slow, connect(), scheduler);
    const auto loaded = load(tunnel);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->enabled);
    EXPECT_EQ(tunnel.status(), TunnelStatus::invalid);
    EXPECT_EQ(tunnel.problem(), "systemd did not answer on the system bus");
    EXPECT_GT(ticker.ticks(), 10);
    EXPECT_LT(ticker.longestGapMillis(), 250) << "the event loop stood still";
}

TEST_F(SystemdBusTest, TheUnitFileStateSaysWhetherItIsInstalledAndStartedWithTheSystem) {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    FakeSystemd systemd(bus.address(), "inactive");
    ASSERT_TRUE(systemd.onBus());
    SystemdTunnel tunnel(setup(), connect(), scheduler);
    EXPECT_FALSE(load(tunnel)) << "no configuration file";
    folder.write("extension.json", testkit::extensionConfigText({{"allowedUids", Json::array({0})}}));
    struct Row {
        const char* state;
        bool enabled;
        bool onDemand;
    };
    for (const Row& row : {Row{"enabled", true, true}, Row{"disabled", true, false}, Row{"static", true, false},
                           Row{"not-found", false, false}, Row{"", false, false}}) {
        SCOPED_TRACE(row.state);
        systemd.setUnitFileState(row.state);
        const auto loaded = load(tunnel);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(*loaded, (TunnelConfiguration{Json(EngineStatus::kCurrentVersion), row.enabled, row.onDemand}));
    }
}

// Installed once: the helper (and so the password prompt, and a restart) only when the unit is
// missing, is another build's, or runs a daemon older than its program.
TEST_F(SystemdBusTest, TheServiceIsInstalledOnlyWhenMissingOrOfAnotherVersion) {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    FakeSystemd systemd(bus.address(), "active");
    ASSERT_TRUE(systemd.onBus());
    const SystemdSetup s = setup();
    struct stat file{};
    ASSERT_EQ(::stat(s.daemon.c_str(), &file), 0);
    const auto builtAt = static_cast<quint64>(file.st_mtim.tv_sec) * 1'000'000;
    SystemdTunnel tunnel(s, connect(), scheduler);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tunnel.status() == TunnelStatus::connected; }, 5000));

    struct Row {
        const char* what;
        const char* installed;  // the version of the unit in place; null: none
        quint64 startedAt;
        bool replaced;   // told as a replacement of a running daemon
        bool installs;   // the helper (and its password prompt) is asked for
    };
    for (const Row& row : {Row{"this build's unit, its daemon started before the build", "test-build+1",
                               builtAt - 60'000'000, true, true},
                           Row{"this build's unit running: a second launch", "test-build+1", builtAt + 60'000'000, false, false},
                           Row{"this build's unit, no main process", "test-build+1", 0, false, false},
                           Row{"another build's unit", "test-build+0", builtAt + 60'000'000, false, true},
                           Row{"no unit", nullptr, builtAt + 60'000'000, false, true}}) {
        SCOPED_TRACE(row.what);
        fs::remove(folder.file("helper-calls"));
        fs::remove(s.unitFile);
        if (row.installed) installUnit(row.installed);
        systemd.setMainStart(row.startedAt);
        std::vector<std::string> events;
        InstallHandlers handlers;
        handlers.replacing = [&](const std::string& existing, const std::string& replacement) {
            events.push_back(existing.substr(0, 8) + "/" + replacement.substr(0, 6));
        };
        handlers.finished = [&](bool completed) { events.push_back(completed ? "finished" : "after restart"); };
        handlers.failed = [&](const std::string& error) { events.push_back("failed " + error); };
        tunnel.submitActivation(handlers);
        EXPECT_TRUE(events.empty()) << "answered inline";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !events.empty() && events.back() != "started /built "; }, 5000));
        if (row.replaced) {
            EXPECT_EQ(events, (std::vector<std::string>{"started /built ", "finished"}));
        } else {
            EXPECT_EQ(events, (std::vector<std::string>{"finished"}));
        }
        EXPECT_EQ(fileText(folder.file("helper-calls")), row.installs ? "install\n" : "");
    }
}

// --- the real helper, as root ------------------------------------------------------------------

class SystemdHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        ASSERT_TRUE(systemd.onBus());
        // The app's folder: the helper and the daemon beside it, owned by root.
        fs::create_directories(folder.file("lib"));
        ::chmod(folder.path().c_str(), 0755);
        ::chmod(folder.file("lib").c_str(), 0755);
        fs::copy_file(VORLANE_SERVICE_HELPER, helper());
        fs::copy_file(VORLANE_SERVICE_TEMPLATE, folder.file("lib/vorlane-extension.service"));
        daemon = folder.write("lib/vorlane-extension", "#!/bin/sh\n", fs::perms(0755));
        folder.write("systemctl", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/calls\"\n", fs::perms(0755));
        ::setenv("VORLANE_HELPER_ROOT", folder.file("root").c_str(), 1);
        ::setenv("VORLANE_SYSTEMCTL", folder.file("systemctl").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VORLANE_HELPER_ROOT");
        ::unsetenv("VORLANE_SYSTEMCTL");
        QDBusConnection::disconnectFromBus("helper-test");
    }
    std::string helper() const { return folder.file("lib/vorlane-service-helper"); }
    SystemdSetup setup() const {
        SystemdSetup s;
        s.helper = helper();
        s.daemon = daemon;
        s.configFile = folder.file("root/etc/vorlane/extension.json");
        s.unitFile = folder.file("root/etc/systemd/system/vorlane-extension.service");
        return s;
    }
    QDBusConnection connection() const {
        return QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "helper-test");
    }
    // Runs `call` and waits for its completion.
    std::optional<std::string> run(const std::function<void(Completion)>& call) {
        std::optional<std::optional<std::string>> result;
        call([&result](std::optional<std::string> error) { result = error; });
        EXPECT_TRUE(QTest::qWaitFor([&result] { return result.has_value(); }, 20000));
        return result.value_or(std::string("no answer"));
    }
    // What the helper asked of systemctl, in order.
    std::string calls() const { return fileText(folder.file("calls")); }

    testkit::TemporaryFolder folder;
    testkit::PrivateBus bus{folder.path()};
    FakeSystemd systemd{bus.address(), "inactive"};
    std::string daemon;
    QtScheduler scheduler;
};

TEST_F(SystemdHelperTest, InstallingPutsTheUnitAndTheUsersConfigurationInPlace) {
    SystemdTunnel tunnel(setup(), connection(), scheduler);
    std::optional<std::string> failure;
    bool finished = false;
    InstallHandlers handlers;
    handlers.finished = [&finished](bool) { finished = true; };
    handlers.failed = [&failure](const std::string& error) { failure = error; };
    tunnel.submitActivation(handlers);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished || failure; }, 20000));
    ASSERT_FALSE(failure) << *failure;
    const std::string unit = fileText(folder.file("root/etc/systemd/system/vorlane-extension.service"));
    // The template beside the helper, naming the daemon beside it: the Linux flow source, readiness
    // told to systemd, the divert removed after any end.
    EXPECT_NE(unit.find("\nExecStart=" + daemon + " --flow-source linux "), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nExecStopPost=" + daemon + " --remove-divert --keep-guard\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos);
    EXPECT_NE(unit.find("\nRestart=always\n"), std::string::npos);
    EXPECT_NE(unit.find("\n# Vorlane service version: " + std::string(InstallPaths::kServiceVersion) + "\n"), std::string::npos);
    // Installed by this build: the next launch's activation asks for nothing.
    EXPECT_EQ(tunnel.installedVersion(), InstallPaths::kServiceVersion);
    EXPECT_EQ(json::parse(fileText(folder.file("root/etc/vorlane/extension.json"))),
              (Json{{"engineVersion", EngineStatus::kCurrentVersion}, {"allowedUids", Json::array({0})}}));
    EXPECT_EQ(calls(), "daemon-reload\nenable vorlane-extension.service\nrestart vorlane-extension.service\n");
}

TEST_F(SystemdHelperTest, ADaemonOthersMayChangeIsNeverInstalled) {
    ::chmod(daemon.c_str(), 0777);
    SystemdTunnel tunnel(setup(), connection(), scheduler);
    std::optional<std::string> failure;
    InstallHandlers handlers;
    handlers.finished = [](bool) {};
    handlers.failed = [&failure](const std::string& error) { failure = error; };
    tunnel.submitActivation(handlers);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failure.has_value(); }, 20000));
    EXPECT_NE(failure->find("writable by others"), std::string::npos) << *failure;
    EXPECT_FALSE(fs::exists(folder.file("root/etc/systemd/system/vorlane-extension.service")));
}

// Pausing turns routing off on purpose: after the stop, the daemon beside the helper lifts the
// guard that the unit's own stop commands leave.
TEST_F(SystemdHelperTest, PausedIsStoppedAndDisabledAndTheStateIsFollowed) {
    folder.write("lib/vorlane-extension", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/../daemon-calls\"\n", fs::perms(0755));
    SystemdTunnel tunnel(setup(), connection(), scheduler);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tunnel.status() == TunnelStatus::disconnected; }, 5000));
    const auto error = run([&](Completion done) {
        tunnel.saveConfiguration(TunnelConfiguration{Json(EngineStatus::kCurrentVersion), true, false},
                                 std::move(done));
    });
    EXPECT_FALSE(error) << *error;
    EXPECT_EQ(calls(), "disable vorlane-extension.service\nstop vorlane-extension.service\n");
    EXPECT_EQ(fileText(folder.file("daemon-calls")), "--remove-divert\n");
    int changes = 0;
    tunnel.onStatusChanged = [&changes] { ++changes; };
    systemd.setActiveState("active");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tunnel.status() == TunnelStatus::connected; }, 5000));
    EXPECT_EQ(changes, 1);
    std::optional<TunnelConfiguration> loaded;
    tunnel.loadConfiguration([&loaded](Outcome<std::optional<TunnelConfiguration>> outcome) { loaded = *outcome.value(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.has_value(); }, 5000));
    EXPECT_EQ(loaded->engineVersion, Json(EngineStatus::kCurrentVersion));
    EXPECT_TRUE(loaded->onDemand);
}

// Removing the service leaves nothing of it: the divert removed by the daemon beside the helper,
// the unit and configuration gone, and the engine's folder with the passwords wiped.
TEST_F(SystemdHelperTest, DeactivationRemovesTheServiceItsDivertAndTheEnginesFiles) {
    folder.write("lib/vorlane-extension", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/../daemon-calls\"\n", fs::perms(0755));
    const std::string state = folder.file("root/var/lib/vorlane");
    fs::create_directories(state);
    folder.write("root/var/lib/vorlane/engine-state.json", R"({"secrets": {"A": "pw"}})");
    folder.write("root/var/lib/vorlane/engine-state.previous.json", R"({"secrets": {"A": "pw"}})");
    SystemdTunnel tunnel(setup(), connection(), scheduler);
    ASSERT_FALSE(run([&](Completion done) {
        InstallHandlers handlers;
        handlers.finished = [done](bool) { done(std::nullopt); };
        handlers.failed = [done](const std::string& error) { done(error); };
        tunnel.submitActivation(std::move(handlers));
    }));
    fs::remove(folder.file("calls"));

    const auto error = run([&](Completion done) {
        InstallHandlers handlers;
        handlers.finished = [done](bool) { done(std::nullopt); };
        handlers.failed = [done](const std::string& reason) { done(reason); };
        tunnel.submitDeactivation(std::move(handlers));
    });
    EXPECT_FALSE(error) << *error;
    EXPECT_EQ(calls(), "disable vorlane-extension.service\nstop vorlane-extension.service\ndaemon-reload\n");
    EXPECT_EQ(fileText(folder.file("daemon-calls")), "--remove-divert\n");
    EXPECT_FALSE(fs::exists(folder.file("root/etc/systemd/system/vorlane-extension.service")));
    EXPECT_FALSE(fs::exists(folder.file("root/etc/vorlane")));
    EXPECT_FALSE(fs::exists(state));
    EXPECT_TRUE(fs::exists(folder.file("root/var/lib")));
}

// The helper runs as root: words it does not expect are refused before anything is done.
TEST_F(SystemdHelperTest, UnexpectedArgumentsAreRefused) {
    const std::vector<std::vector<std::string>> refused = {
        {"uninstall", "/"}, {"remove", "--now"}, {"configure"}, {"configure", "on", "x"}, {"configure", "maybe"},
        {"start", "other.service"}, {"rm"}};
    for (const auto& arguments : refused) {
        QStringList list;
        for (const auto& word : arguments) list << QString::fromStdString(word);
        QProcess process;
        process.start(QString::fromStdString(helper()), list);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_NE(process.exitCode(), 0) << list.join(' ').toStdString();
    }
    EXPECT_EQ(calls(), "");
}

}  // namespace
}  // namespace vorlane
