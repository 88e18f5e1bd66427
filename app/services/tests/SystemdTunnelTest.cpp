// The installed form: the privileged helper run as root with a recording systemctl, its files
// under a folder of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>

#include "app/services/QtScheduler.h"
#include "app/services/SystemdTunnel.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

class SystemdTunnelTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
        // The app's folder: the helper and the daemon beside it, owned by root.
        fs::create_directories(folder.file("lib"));
        ::chmod(folder.path().c_str(), 0755);
        ::chmod(folder.file("lib").c_str(), 0755);
        fs::copy_file(std::string(VORLANE_SOURCE_DIR) + "/app/install/vorlane-service-helper", helper());
        daemon = folder.write("lib/vorlane-extension", "#!/bin/sh\n", fs::perms(0755));
        folder.write("systemctl",
                     "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/calls\"\n"
                     "case \"$1\" in is-active) cat \"$(dirname \"$0\")/state\" 2>/dev/null || echo inactive;;"
                     " is-enabled) echo enabled;; esac\n",
                     fs::perms(0755));
        ::setenv("VORLANE_HELPER_ROOT", folder.file("root").c_str(), 1);
        ::setenv("VORLANE_SYSTEMCTL", folder.file("systemctl").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VORLANE_HELPER_ROOT");
        ::unsetenv("VORLANE_SYSTEMCTL");
    }
    std::string helper() const { return folder.file("lib/vorlane-service-helper"); }
    SystemdSetup setup() const {
        SystemdSetup s;
        s.helper = helper();
        s.daemon = daemon;
        s.systemctl = folder.file("systemctl");
        s.configFile = folder.file("root/etc/vorlane/extension.json");
        return s;
    }
    // Runs `call` and waits for its completion.
    std::optional<std::string> run(const std::function<void(Completion)>& call) {
        std::optional<std::optional<std::string>> result;
        call([&result](std::optional<std::string> error) { result = error; });
        EXPECT_TRUE(QTest::qWaitFor([&result] { return result.has_value(); }, 20000));
        return result.value_or(std::string("no answer"));
    }
    // What the helper asked of systemctl, in order. The tunnel's own status watch asks
    // "is-active" every second and can land between the helper's calls, so it is left out.
    std::string calls() const {
        std::istringstream lines(readAll(folder.file("calls")));
        std::string line, asked;
        while (std::getline(lines, line)) {
            if (line.rfind("is-active ", 0) != 0) asked += line + "\n";
        }
        return asked;
    }

    testkit::TemporaryFolder folder;
    std::string daemon;
    QtScheduler scheduler;
};

TEST_F(SystemdTunnelTest, InstallingPutsTheUnitAndTheUsersConfigurationInPlace) {
    SystemdTunnel tunnel(setup(), scheduler);
    std::optional<std::string> failure;
    bool finished = false;
    InstallHandlers handlers;
    handlers.finished = [&finished](bool) { finished = true; };
    handlers.failed = [&failure](const std::string& error) { failure = error; };
    tunnel.submitActivation(handlers);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished || failure; }, 20000));
    ASSERT_FALSE(failure) << *failure;
    const std::string unit = readAll(folder.file("root/etc/systemd/system/vorlane-extension.service"));
    EXPECT_NE(unit.find("ExecStart=" + daemon + " --config /etc/vorlane/extension.json"), std::string::npos) << unit;
    EXPECT_NE(unit.find("Restart=always"), std::string::npos);
    EXPECT_EQ(json::parse(readAll(folder.file("root/etc/vorlane/extension.json"))),
              (Json{{"engineVersion", 10}, {"allowedUids", Json::array({0})}}));
    EXPECT_NE(calls().find("daemon-reload\nenable vorlane-extension.service\nrestart vorlane-extension.service"),
              std::string::npos)
        << calls();
}

TEST_F(SystemdTunnelTest, ADaemonOthersMayChangeIsNeverInstalled) {
    ::chmod(daemon.c_str(), 0777);
    SystemdTunnel tunnel(setup(), scheduler);
    std::optional<std::string> failure;
    InstallHandlers handlers;
    handlers.finished = [](bool) {};
    handlers.failed = [&failure](const std::string& error) { failure = error; };
    tunnel.submitActivation(handlers);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failure.has_value(); }, 20000));
    EXPECT_NE(failure->find("writable by others"), std::string::npos) << *failure;
    EXPECT_FALSE(fs::exists(folder.file("root/etc/systemd/system/vorlane-extension.service")));
}

TEST_F(SystemdTunnelTest, PausedIsStoppedAndDisabledAndTheStateIsFollowed) {
    SystemdTunnel tunnel(setup(), scheduler);
    EXPECT_EQ(tunnel.status(), TunnelStatus::disconnected);
    const auto error = run([&](Completion done) {
        tunnel.saveConfiguration(TunnelConfiguration{Json(10), true, false}, std::move(done));
    });
    EXPECT_FALSE(error) << *error;
    EXPECT_NE(calls().find("disable vorlane-extension.service\nstop vorlane-extension.service"), std::string::npos);
    int changes = 0;
    tunnel.onStatusChanged = [&changes] { ++changes; };
    folder.write("state", "active\n");
    tunnel.refresh();
    EXPECT_EQ(tunnel.status(), TunnelStatus::connected);
    EXPECT_EQ(changes, 1);
    std::optional<TunnelConfiguration> loaded;
    tunnel.loadConfiguration([&loaded](Outcome<std::optional<TunnelConfiguration>> outcome) { loaded = *outcome.value(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.has_value(); }, 5000));
    EXPECT_EQ(loaded->engineVersion, Json(10));
    EXPECT_TRUE(loaded->onDemand);
}

}  // namespace
}  // namespace vorlane
