// Name lookups before connecting: lookups of different names run at the same time, and callers
// of a name already being looked up share its answer, so a slow resolver costs each connection
// one lookup's time instead of a place in a queue behind every earlier lookup.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "engine/traffic/PooledHostLookup.h"
#include "engine/traffic/UpstreamConnector.h"
#include "testkit/AsyncRun.h"
#include "testkit/LocalWebServer.h"
#include "testkit/ProxyPeers.h"
#include "testkit/StandInNetwork.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;

const asio::ip::address kLoopback = asio::ip::make_address("127.0.0.1");

TEST(PooledHostLookupTest, DifferentNamesAreLookedUpAtTheSameTimeAndFailuresPassUnchanged) {
    // Each lookup waits until all four are under way at once; looked up one after another, the
    // first would wait in vain and fail.
    constexpr int kNames = 4;
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    PooledHostLookup lookup([&](const std::string& host) -> std::vector<asio::ip::address> {
        if (host == "missing.test") throw std::system_error(asio::error::host_not_found);
        std::unique_lock lock(mutex);
        ++inside;
        changed.notify_all();
        if (!changed.wait_for(lock, 10s, [&] { return inside >= kNames; }))
            throw std::system_error(std::make_error_code(std::errc::timed_out));
        return {kLoopback};
    });

    asio::io_context io;
    std::vector<std::string> outcomes(kNames + 1);
    for (int i = 0; i <= kNames; ++i) {
        const std::string host = i == kNames ? "missing.test" : "name" + std::to_string(i) + ".test";
        auto ask = [&lookup, &outcomes, host, i]() -> asio::awaitable<void> {
            try {
                const auto addresses = co_await lookup.addresses(host);
                outcomes[i] = addresses.size() == 1 ? addresses.front().to_string() : "wrong count";
            } catch (const std::system_error& error) {
                outcomes[i] = error.code() == asio::error::host_not_found ? "not found" : error.what();
            }
        };
        asio::co_spawn(io, ask, asio::detached);
    }
    io.run_for(20s);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1", "not found"}));
}

// Forty browsers open tunnels at once through a proxy known by its name, whose lookup takes
// half a second: one lookup answers them all, and every tunnel opens well inside its start limit.
TEST(PooledHostLookupTest, FortyTunnelsThroughAProxyNamedByHostShareOneLookup) {
    constexpr int kTunnels = 40;
    std::atomic<int> lookups{0};
    PooledHostLookup names([&](const std::string& host) -> std::vector<asio::ip::address> {
        ++lookups;
        std::this_thread::sleep_for(500ms);
        if (host != "proxy.test") throw std::system_error(asio::error::host_not_found);
        return {kLoopback};
    });
    auto proxy = testkit::startMicrosocks();
    testkit::LocalWebServer web([](const testkit::WebRequest& request) {
        return testkit::WebReply::text(200, "through " + request.target);
    });
    testkit::StandInUpstream network;
    UpstreamConnector::Options options;
    options.names = &names;
    UpstreamConnector connector(network.resolver, network.physical, network.route, options);
    ProxySettings settings = proxy->settings();
    settings.host = "proxy.test";

    asio::io_context io;
    std::vector<std::string> answers(kTunnels);
    for (int i = 0; i < kTunnels; ++i) {
        auto tunnel = [&, i]() -> asio::awaitable<void> {
            try {
                auto stream = co_await connector.connect(UpstreamTarget::proxy(settings, "127.0.0.1", web.port()));
                const std::string request = "GET /" + std::to_string(i) + " HTTP/1.0\r\nHost: t\r\n\r\n";
                co_await stream->send(Bytes(request.begin(), request.end()), false);
                for (;;) {
                    auto chunk = co_await stream->receive(65536);
                    answers[i].append(chunk.data.begin(), chunk.data.end());
                    if (chunk.isComplete) break;
                }
                stream->cancel();
            } catch (const std::exception& error) {
                answers[i] = error.what();
            }
        };
        asio::co_spawn(io, tunnel, asio::detached);
    }
    io.run_for(30s);
    for (int i = 0; i < kTunnels; ++i)
        EXPECT_NE(answers[i].find("through /" + std::to_string(i)), std::string::npos) << i << ": " << answers[i];
    EXPECT_EQ(lookups.load(), 1);
}

}  // namespace
}  // namespace vorlane
