// A real headless Chromium, started with the launch switches of a browser route, loads a page
// through the local gateway.
#include <gtest/gtest.h>

#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "engine/apps/BrowserLaunch.h"
#include "engine/gateway/HTTPGateway.h"
#include "testkit/LocalWebServer.h"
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

TEST(BrowserThroughGatewayTest, HeadlessChromiumLoadsAPageThroughTheGateway) {
    if (testkit::runCommand({"sh", "-c", "command -v chromium"}).exitCode != 0) {
        GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs Debian's chromium)";
    }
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
    std::vector<std::string> argv = {"chromium", "--no-sandbox", "--headless", "--disable-gpu", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                     "--user-data-dir=" + profile.path()};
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

}  // namespace
}  // namespace vorlane
