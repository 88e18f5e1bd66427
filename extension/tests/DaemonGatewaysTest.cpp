// Browser gateways of the real daemon: one local HTTP proxy per browser route, used by real curl
// processes (copies of curl standing for the routes' browsers) and refused to anyone else.
#include <gtest/gtest.h>

#include "extension/tests/DaemonProcess.h"
#include "extension/tests/GatewayPorts.h"
#include "extension/tests/TestStates.h"
#include "testkit/LocalWebServer.h"
#include "testkit/ProxyPeers.h"

namespace vorlane {
namespace {

using namespace testsupport;
using testkit::runCommand;

// An app folder holding a copy of curl, which other users may run.
std::string curlApp(const testkit::TemporaryFolder& folder, const std::string& name) {
    const std::string app = folder.file(name);
    std::filesystem::create_directories(app);
    openToOthers(app);
    std::filesystem::copy_file("/usr/bin/curl", app + "/curl");
    ::chmod((app + "/curl").c_str(), 0755);
    return app;
}

class DaemonGatewaysTest : public ::testing::Test {
protected:
    DaemonGatewaysTest() { openToOthers(folder_.path()); }

    std::vector<std::string> fetchArguments(std::uint16_t gateway, const std::string& path) const {
        return {"-s", "-S", "-f", "--max-time", "20", "-x", "http://127.0.0.1:" + std::to_string(gateway),
                "http://127.0.0.1:" + std::to_string(web_.port()) + path};
    }
    testkit::CommandResult fetch(const std::string& program, std::uint16_t gateway, const std::string& path = "/page") {
        auto argv = fetchArguments(gateway, path);
        argv.insert(argv.begin(), program);
        return runCommand(argv, 30s);
    }
    RouteStatus route(const Uuid& id) {
        for (const auto& status : daemon_.status().routes)
            if (status.id == id) return status;
        return RouteStatus{};
    }
    bool listening(const Uuid& id) { return route(id).gatewayListening == true; }

    testkit::TemporaryFolder folder_;
    testkit::LocalWebServer web_{[](const testkit::WebRequest& request) {
        if (request.target.ends_with("/slow")) return testkit::WebReply::text(200, "slow page").after(1500ms);
        return testkit::WebReply::text(200, "hello through the gateway");
    }};
    DaemonProcess daemon_{folder_, R"({"engineVersion": 10, "allowedUids": []})"};
};

TEST_F(DaemonGatewaysTest, EachBrowserRouteHasItsOwnGatewayForItsOwnProgram) {
    auto proxy = testkit::startMicrosocks(testkit::Login{"browser", "gateway-pass"});
    const auto ports = freeGatewayPorts(4);
    ASSERT_EQ(ports.size(), 4u);
    const std::string appA = curlApp(folder_, "appA");
    const std::string appB = curlApp(folder_, "appB");
    const std::string appC = curlApp(folder_, "appC");
    daemon_.start();

    EngineState state;
    state.profile.proxies = {proxyAt(1, proxy->port(), ProxyKind::socks5, "browser")};
    state.secrets[id(1).text()] = "gateway-pass";
    auto viaProxy = AppRoute::make(id(10), applicationAt(appA), AppMode::proxy, id(1));
    viaProxy.browser = BrowserProfile{ports[0]};
    auto direct = AppRoute::make(id(11), applicationAt(appB), AppMode::direct);
    direct.browser = BrowserProfile{ports[1]};
    state.profile.routes = {viaProxy, direct, AppRoute::make(id(12), applicationAt("/usr/bin/wget"), AppMode::direct)};
    ASSERT_EQ(daemon_.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);
    ASSERT_TRUE(eventually([&] { return listening(id(10)) && listening(id(11)); }));
    EXPECT_EQ(route(id(12)).gatewayListening, std::nullopt);

    // The route's own program reaches the server through the route's proxy.
    const auto fetched = fetch(appA + "/curl", ports[0]);
    EXPECT_EQ(fetched.exitCode, 0) << fetched.output;
    EXPECT_EQ(fetched.output, "hello through the gateway");
    EXPECT_EQ(fetch(appB + "/curl", ports[1]).output, "hello through the gateway");

    // Another program, and the route's program run by a user the daemon does not serve, are
    // turned away.
    EXPECT_NE(fetch("/usr/bin/curl", ports[1]).exitCode, 0);
    EXPECT_EQ(route(id(11)).lastError, "browser gateway rejected another program: curl");
    auto argv = fetchArguments(ports[1], "/page");
    argv.insert(argv.begin(), {"runuser", "-u", "nobody", "--", appB + "/curl"});
    EXPECT_NE(runCommand(argv, 30s).exitCode, 0);
    EXPECT_EQ(route(id(11)).lastError, "browser gateway rejected a program of another user: curl");

    // Moving one route to another port replaces its gateway alone: a transfer through the
    // other gateway goes on.
    auto slowArguments = fetchArguments(ports[1], "/slow");
    slowArguments.insert(slowArguments.begin(), appB + "/curl");
    testkit::ChildProcess slow(slowArguments, testkit::ChildOptions{folder_.file("slow.txt"), false});
    ASSERT_TRUE(eventually([&] {
        for (const auto& request : web_.requests())
            if (request.target.ends_with("/slow")) return true;
        return false;
    }));
    state.profile.routes[0].browser = BrowserProfile{ports[2]};
    ASSERT_EQ(daemon_.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);
    ASSERT_TRUE(slow.waitForExit(30s));
    EXPECT_EQ(slow.exitCode(), 0);
    EXPECT_EQ(platform::readFile(folder_.file("slow.txt")), "slow page");
    ASSERT_TRUE(eventually([&] { return listening(id(10)); }));
    EXPECT_EQ(fetch(appA + "/curl", ports[2]).output, "hello through the gateway");
    EXPECT_NE(fetch(appA + "/curl", ports[0]).exitCode, 0);

    // A port another program holds leaves the route without a gateway, and says so.
    const int taken = listenAt(ports[3]);
    ASSERT_GE(taken, 0);
    auto third = AppRoute::make(id(13), applicationAt(appC), AppMode::direct);
    third.browser = BrowserProfile{ports[3]};
    state.profile.routes.push_back(third);
    ASSERT_EQ(daemon_.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);
    ASSERT_TRUE(eventually([&] { return route(id(13)).lastError.has_value(); }));
    EXPECT_EQ(route(id(13)).lastError, "browser gateway on port " + std::to_string(ports[3]) + ": Address already in use");
    EXPECT_EQ(route(id(13)).gatewayListening, false);
    ::close(taken);

    // Without its proxy the route's requests fail, and the route says why.
    proxy.reset();
    EXPECT_NE(fetch(appA + "/curl", ports[2]).exitCode, 0);
    EXPECT_TRUE(route(id(10)).lastError.has_value());

    const std::string log = daemon_.log();
    EXPECT_EQ(log.find("gateway-pass"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorlane
