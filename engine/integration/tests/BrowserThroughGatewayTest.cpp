// A real headless Chromium, started with the launch switches of a browser route, loads a page
// through the local gateway, and looks no name up on this machine's resolver.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "engine/apps/BrowserLaunch.h"
#include "engine/gateway/HTTPGateway.h"
#include "testkit/LocalWebServer.h"
#include "testkit/ScriptedDnsServer.h"
#include "testkit/Subprocess.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

// The gateway's upstream: straight to the named port on 127.0.0.1, for every host.
asio::awaitable<std::shared_ptr<StreamConnection>> connectLocally(UpstreamTarget target) {
    const auto& direct = std::get<UpstreamTarget::Direct>(target.value);
    auto connection = std::make_shared<SOCKSConnection>(co_await asio::this_coro::executor, "127.0.0.1", direct.port,
                                                        ConnectionParameters{});
    co_await connection->start();
    co_return connection;
}

bool chromiumInstalled() { return testkit::runCommand({"sh", "-c", "command -v chromium"}).exitCode == 0; }

// The switches of a headless Chromium of the test's own, with an empty profile.
std::vector<std::string> headlessChromium(const std::string& profile) {
    return {"chromium", "--no-sandbox", "--headless", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile};
}

TEST(BrowserThroughGatewayTest, HeadlessChromiumLoadsAPageThroughTheGateway) {
    if (!chromiumInstalled()) GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs Debian's chromium)";
    testkit::LocalWebServer web([](const testkit::WebRequest& request) {
        testkit::WebReply reply = testkit::WebReply::text(200, "<html><body><p id=\"m\">through the gateway to " +
                                                                   request.host + "</p></body></html>");
        reply.contentType = "text/html";
        return reply;
    });
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread thread([&] { io.run(); });
    std::atomic<int> opened{0};
    std::atomic<int> refused{0};
    // Only the page's own name is let through; anything else the browser tries is refused.
    HTTPGateway::Options options;
    options.onOpened = [&] { ++opened; };
    auto gateway = HTTPGateway::create(
        io.get_executor(), 0,
        [&](const std::string& host, std::uint16_t port) -> std::variant<UpstreamTarget, std::string> {
            if (host == "page.test" && port == web.port()) return UpstreamTarget::direct(host, port);
            ++refused;
            return std::string("not this one");
        },
        connectLocally, std::move(options));
    gateway->start();
    for (int i = 0; i < 500 && !gateway->boundPort(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(gateway->boundPort());

    testkit::TemporaryFolder profile;
    std::vector<std::string> argv = headlessChromium(profile.path());
    for (auto& argument : BrowserLaunch::arguments(*gateway->boundPort())) argv.push_back(argument);
    // A loopback address would bypass the proxy; a name goes through it.
    argv.push_back("--dump-dom");
    argv.push_back("http://page.test:" + std::to_string(web.port()) + "/");
    const auto result = testkit::runCommand(argv, std::chrono::seconds(60));

    gateway->stop();
    work.reset();
    io.stop();
    thread.join();

    EXPECT_NE(result.output.find("through the gateway to page.test:" + std::to_string(web.port())), std::string::npos)
        << result.output;
    EXPECT_GE(opened.load(), 1);
    ASSERT_FALSE(web.requests().empty());
    EXPECT_EQ(web.requests().front().target, "/");  // the gateway rewrote the absolute target
}

// The switches keep every lookup off this machine's resolver: Chromium, run in a mount namespace
// whose resolv.conf names a DNS server of the test's own, asks it nothing while it loads a page
// through the gateway; the same Chromium without the switches asks it for the page's name (so
// the server does hear what Chromium would ask).
TEST(BrowserThroughGatewayTest, TheSwitchesLeaveNoLookupToThisMachine) {
    if (!chromiumInstalled()) GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs Debian's chromium)";
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace of the test's own needs root";
    std::unique_ptr<testkit::ScriptedDnsServer> dns;
    try {
        dns = std::make_unique<testkit::ScriptedDnsServer>(
            "127.83.0.53", 53, [](const std::string&) { return testkit::ScriptedDnsServer::Reply::notFound(); });
    } catch (const std::exception& error) {
        GTEST_SKIP() << error.what();
    }
    testkit::TemporaryFolder folder;
    const std::string resolver = folder.write("resolv.conf", "nameserver 127.83.0.53\noptions timeout:1 attempts:1\n");
    testkit::LocalWebServer web([](const testkit::WebRequest&) {
        testkit::WebReply reply = testkit::WebReply::text(
            200, "<html><head><link rel=dns-prefetch href=//prefetch.test><link rel=preconnect href=http://preconnect.test>"
                 "</head><body><p>page</p><img src=http://image.test/a.png><a href=http://link.test/>link</a></body></html>");
        reply.contentType = "text/html";
        return reply;
    });
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread thread([&] { io.run(); });
    auto gateway = HTTPGateway::create(
        io.get_executor(), 0,
        [&](const std::string&, std::uint16_t) -> std::variant<UpstreamTarget, std::string> {
            return UpstreamTarget::direct("127.0.0.1", web.port());
        },
        connectLocally, HTTPGateway::Options{});
    gateway->start();
    for (int i = 0; i < 500 && !gateway->boundPort(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(gateway->boundPort());

    const struct {
        const char* name;
        bool switches;
    } launches[] = {{"with the route's switches", true}, {"without them", false}};
    for (const auto& launch : launches) {
        SCOPED_TRACE(launch.name);
        testkit::TemporaryFolder profile;
        std::vector<std::string> argv = {"unshare", "-m", "sh", "-c", "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"",
                                         resolver};
        for (auto& argument : headlessChromium(profile.path())) argv.push_back(argument);
        if (launch.switches) {
            for (auto& argument : BrowserLaunch::arguments(*gateway->boundPort())) argv.push_back(argument);
        }
        argv.push_back("--dump-dom");
        argv.push_back("http://page.test:" + std::to_string(web.port()) + "/");
        const std::size_t asked = dns->questions().size();
        const auto result = testkit::runCommand(argv, std::chrono::seconds(60));
        const std::vector<std::string> all = dns->questions();
        const std::vector<std::string> questions(all.begin() + static_cast<std::ptrdiff_t>(asked), all.end());
        if (launch.switches) {
            EXPECT_NE(result.output.find("<p>page</p>"), std::string::npos) << result.output;
            EXPECT_TRUE(questions.empty()) << "asked this machine's resolver for " << questions.front();
        } else {
            EXPECT_NE(std::find(questions.begin(), questions.end(), "page.test"), questions.end())
                << "the test's resolver heard nothing of Chromium: " << result.output;
        }
    }
    gateway->stop();
    work.reset();
    io.stop();
    thread.join();
}

}  // namespace
}  // namespace vorlane
