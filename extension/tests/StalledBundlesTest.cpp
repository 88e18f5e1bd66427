// One user's bundle paths never stall the daemon, with the real daemon diverting in network
// namespaces the test makes. Bob, an ordinary user, names an app in a file system that never
// answers (a FUSE mount whose server never replies: every lookup in it waits); Alice, another,
// then blocks an app of hers that lies in her own private folder. Each applies with vorlanectl
// as themselves. The daemon's heartbeat goes on, Bob's apply ends within its bounded wait with
// his rule saying that its app is not yet found, Alice's apply is not held up, and her newly
// blocked app gets no connection: a capture of what the host sends to the server sees none.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "extension/StateStore.h"
#include "extension/tests/DivertNamespaces.h"
#include "extension/tests/TestStates.h"
#include "platform/AtomicFile.h"
#include "platform/linux/UniqueFd.h"
#include "testkit/ExtensionConfigText.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;
namespace fs = std::filesystem;

constexpr const char* kStalledPort = "80";

class StalledBundlesTest : public ::testing::Test {
protected:
    static constexpr uid_t kAlice = 64211, kBob = 64212;

    void SetUp() override {
        if (const auto reason = DivertNamespaces::unavailableReason({"microsocks", "tcpdump", "setpriv", "bash"}))
            GTEST_SKIP() << *reason;
        openToOthers(folder_.path());
        // The mount is made before the daemon starts, so that the mount namespace `ip netns exec`
        // gives it holds it too.
        stalled_ = folder_.file("stalled");
        fs::create_directories(stalled_);
        server_ = platform::UniqueFd(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
        if (!server_) GTEST_SKIP() << "no /dev/fuse";
        const std::string options = "fd=" + std::to_string(server_.get()) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
        if (::mount("stall", stalled_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) GTEST_SKIP() << "no FUSE mount";
        mounted_ = true;

        divert_ = std::make_unique<DivertNamespaces>(folder_);
        networks_ = &divert_->networks();
        ASSERT_NO_FATAL_FAILURE(divert_->addNetAddresses({kProxy}));
        ASSERT_NO_FATAL_FAILURE(divert_->startProxy());
        ASSERT_NO_FATAL_FAILURE(divert_->startPeer({"http", serverLog(), kStalledPort}, folder_.file("http.out")));
        vorlanectl_ = folder_.file("vorlanectl");
        fs::copy_file(kVorlanectl, vorlanectl_);
        ::chmod(vorlanectl_.c_str(), 0755);
        // Alice's app: a copy of the shell in a folder of hers that no one else may enter.
        const std::string home = folder_.file("alice");
        aliceApp_ = home + "/App";
        fs::create_directories(aliceApp_);
        fs::copy_file(fs::canonical("/usr/bin/bash"), aliceApp_ + "/bash");
        for (const auto& path : {home, aliceApp_, aliceApp_ + "/bash"}) ASSERT_EQ(::chown(path.c_str(), kAlice, kAlice), 0);
        ::chmod(home.c_str(), 0700);
        ASSERT_NO_FATAL_FAILURE(divert_->startServing(
            {}, testkit::extensionConfigText({{"allowedUids", {kAlice, kBob}}})));
        daemon_ = &divert_->daemon();
    }

    void TearDown() override {
        // The stalled lookups end (the connection is gone), and the daemon's worker with them.
        server_.reset();
        if (mounted_) ::umount2(stalled_.c_str(), MNT_DETACH);
    }

    std::string serverLog() const { return folder_.file("servers.log"); }

    // A program run as `user` in the host namespace, as that user's app there.
    testkit::CommandResult as(uid_t user, std::vector<std::string> argv, std::chrono::seconds limit = 60s) const {
        argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                   "--clear-groups"});
        return networks_->run(networks_->host(), std::move(argv), limit);
    }
    // `user` applies one app rule for `bundle` in `mode` with vorlanectl; what it printed, and
    // how long it took.
    std::pair<testkit::CommandResult, std::chrono::steady_clock::duration> applies(uid_t user, const std::string& bundle,
                                                                                  AppMode mode) const {
        EngineState state;
        auto proxy = proxyAt(1, kProxyPort);
        proxy.host = kProxy;
        state.profile.proxies = {proxy};
        state.profile.routes = {
            AppRoute::make(id(2), applicationAt(bundle), mode, mode == AppMode::proxy ? std::optional(proxy.id) : std::nullopt)};
        const std::string file = folder_.file("state-" + std::to_string(user) + ".json");
        platform::writeFileAtomically(file, json::encodeText(state), 0644);
        const auto started = std::chrono::steady_clock::now();
        auto result = as(user, {vorlanectl_, "--socket", daemon_->socketPath(), "--daemon-uid", "0", "apply", file}, 120s);
        return {std::move(result), std::chrono::steady_clock::now() - started};
    }
    std::optional<std::string> routeError(uid_t user) const {
        const auto printed = as(user, {vorlanectl_, "--socket", daemon_->socketPath(), "--daemon-uid", "0", "status", "--json"});
        const auto at = printed.output.find("\"lastError\": \"");
        if (at == std::string::npos) return std::nullopt;
        const auto start = at + std::string("\"lastError\": \"").size();
        return printed.output.substr(start, printed.output.find('"', start) - start);
    }
    std::string heartbeat() const { return fileText(daemon_->stateFile(std::string(StateStore::kHeartbeatFile))); }

    testkit::TemporaryFolder folder_;
    std::string stalled_;
    platform::UniqueFd server_;
    bool mounted_ = false;
    std::unique_ptr<DivertNamespaces> divert_;
    testkit::FlowNetworks* networks_ = nullptr;
    DaemonProcess* daemon_ = nullptr;
    std::string vorlanectl_, aliceApp_;
};

TEST_F(StalledBundlesTest, AUsersPathsInAFileSystemThatNeverAnswersHoldUpNoOneElse) {
    const std::string direct = folder_.file("direct.txt");
    ASSERT_NO_FATAL_FAILURE(divert_->startCapture(direct, "src host " + kHost + " and dst port " + kStalledPort));

    // Bob's apply ends within its bounded wait; his rule says its app is not found yet.
    const std::string bobsApp = stalled_ + "/App";
    const auto [bobs, bobTook] = applies(kBob, bobsApp, AppMode::proxy);
    EXPECT_EQ(bobs.exitCode, 0) << bobs.output << daemon_->log();
    EXPECT_LT(bobTook, 15s);
    EXPECT_EQ(routeError(kBob), std::string(RouteStatus::kUnidentifiedApp) + bobsApp + " (not yet found)");

    // The heartbeat goes on meanwhile, each second.
    const std::string beat = heartbeat();
    EXPECT_TRUE(eventually([&] { return heartbeat() != beat; }, 10s)) << beat;

    // Alice blocks her app, found where she keeps it (as her, in her own private folder): her
    // apply is not held up, and the app gets no connection.
    const auto [alices, aliceTook] = applies(kAlice, aliceApp_, AppMode::blocked);
    EXPECT_EQ(alices.exitCode, 0) << alices.output;
    EXPECT_LT(aliceTook, 15s);
    EXPECT_EQ(routeError(kAlice), std::nullopt);
    const auto tried = as(kAlice, {aliceApp_ + "/bash", "-c",
                                   std::string("exec 3<>/dev/tcp/") + kServer + "/" + kStalledPort +
                                       " && printf 'GET /alice HTTP/1.0\\r\\n\\r\\n' >&3 && head -c 100 <&3"},
                          30s);
    EXPECT_FALSE(contains(tried.output, "served")) << tried.output;
    EXPECT_TRUE(arrivals(fileText(serverLog()), "/alice").empty()) << fileText(serverLog());

    // Bob's next apply does not wait again for a file system that never answered.
    const auto [again, againTook] = applies(kBob, bobsApp, AppMode::blocked);
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_LT(againTook, 10s);
    EXPECT_TRUE(eventually([&] { return heartbeat() != beat; }, 10s));

    ASSERT_NO_FATAL_FAILURE(divert_->settleCapture(direct));
    EXPECT_EQ(DivertNamespaces::packets(direct), 0u) << fileText(direct);
    std::cout << "[          ] Bob's apply took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(bobTook).count() << " ms, Alice's "
              << std::chrono::duration_cast<std::chrono::milliseconds>(aliceTook).count() << " ms, Bob's again "
              << std::chrono::duration_cast<std::chrono::milliseconds>(againTook).count() << " ms\n";
}

}  // namespace
}  // namespace vorlane
