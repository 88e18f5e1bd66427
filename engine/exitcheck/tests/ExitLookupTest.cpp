// The whole exit lookup: a private gateway, real proxies (microsocks, tinyproxy) and a local
// HTTPS check service that also stands in for the catalogue's trace hosts.
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "engine/exitcheck/ExitLookup.h"
#include "engine/model/ServiceCatalog.h"
#include "testkit/LocalCheckService.h"
#include "engine/model/ProxyError.h"
#include "testkit/AsyncRun.h"
#include "testkit/LocalWebServer.h"
#include "testkit/ProxyPeers.h"
#include "testkit/StandInNetwork.h"
#include "testkit/Subprocess.h"

namespace vorlane::ExitLookup {
namespace {

using namespace std::chrono_literals;
using testkit::LocalWebServer;
using testkit::WebReply;
using testkit::WebRequest;
using testkit::kCheckHost;
using testkit::traceHosts;

// A process table that cannot list anyone's descriptors.
class BlindProcessTable final : public platform::ProcessTable {
public:
    std::vector<std::int32_t> allPIDs() const override { return system().allPIDs(); }
    std::optional<std::uint64_t> startTime(std::int32_t pid) const override { return system().startTime(pid); }
    std::optional<std::string> executablePath(std::int32_t pid, std::optional<std::uint64_t> start) const override {
        return system().executablePath(pid, start);
    }
    std::optional<std::vector<platform::SocketDescriptor>> sockets(std::int32_t) const override { return std::nullopt; }
    bool holdsSocket(std::int32_t, int, std::uint64_t) const override { return false; }
    std::vector<std::uint64_t> tcpSocketInodes(std::uint16_t local, std::uint16_t remote) const override {
        return system().tcpSocketInodes(local, remote);
    }
};

class ExitLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        options_.caFile = service_.caFile();
        // The proxy cannot open a tunnel to one service's host.
        options_.connectTo = service_.connectTo({testkit::traceHostOf("bitget")});
        options_.requests.checkTimeout = 5s;
        options_.requests.traceTimeout = 5s;
        // Past every bound of these tests: a lookup goes on because its gateway said it listens.
        options_.readinessLimit = std::chrono::hours(1);
        // Keep the gateway's listener at hand to learn its port and whether it was closed.
        options_.gateway.makeListener = [this](asio::any_io_executor on) {
            auto listener = std::make_shared<HTTPGateway::Listener>(on);
            listener->open(asio::ip::tcp::v4());
            listener_ = listener;
            return listener;
        };
    }

    WebReply answer(const WebRequest& request) {
        if (request.host == kCheckHost) return check_;
        std::lock_guard guard(randomLock_);
        const auto delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 250)(random_));
        return WebReply::text(200, "h=" + request.host + "\nip=198.51.100.77\nloc=se\n").after(delay);
    }

    ExitReport lookUp(const ProxySettings& settings) {
        return testkit::runAsync(context_, lookup(settings, network_.connector.function(), options_), 20s);
    }

    // Whether the gateway's listener is still open once the work it left behind has run.
    bool listenerOpen() {
        context_.restart();
        context_.poll();
        return listener_->is_open();
    }

    std::string failure(const ProxySettings& settings) {
        try {
            lookUp(settings);
        } catch (const ProxyError& error) {
            return error.message();
        } catch (const std::exception& error) {
            return std::string("other error: ") + error.what();
        }
        return "no error";
    }

    asio::io_context context_;
    testkit::StandInUpstream network_;
    LookupOptions options_;
    WebReply check_ = WebReply::json(
        200, R"({"ip":"198.51.100.77","network":"hosting","listed":[],"country":"SE","sources":[],)"
             R"("checkedAt":"2026-11-09T08:30:00Z"})");
    std::mutex randomLock_;
    std::mt19937 random_{std::random_device{}()};
    testkit::LocalCheckService service_{[this](const WebRequest& request) { return answer(request); }};
    LocalWebServer* server_ = &service_.server();
    std::shared_ptr<HTTPGateway::Listener> listener_;
};

TEST_F(ExitLookupTest, ReportsTheExitWithConcurrentTracesThroughSocks5AndHttpProxies) {
    auto socks = testkit::startMicrosocks(testkit::Login{"exit", "check"});
    auto http = testkit::startTinyproxy(testkit::Login{"exit", "check"});
    for (const auto* proxy : {socks.get(), http.get()}) {
        const ExitReport report = lookUp(proxy->settings());

        EXPECT_EQ(report.ip, "198.51.100.77");
        EXPECT_EQ(report.network, ExitReport::Network::hosting);
        EXPECT_TRUE(report.checkedAt.has_value());
        std::vector<ServiceSeen> expected;
        for (const auto& service : ServiceCatalog::traced()) {
            if (service.id == "bitget") expected.push_back(ServiceSeen{service.id, std::nullopt, std::nullopt, "unreachable"});
            else expected.push_back(ServiceSeen{service.id, "198.51.100.77", "SE", std::nullopt});
        }
        EXPECT_EQ(report.seen, expected);
        EXPECT_FALSE(listenerOpen()) << "the gateway outlived its lookup";
    }
    const auto requests = server_->requests();
    EXPECT_EQ(requests.size(), 2 * traceHosts().size());  // the check and all traces but one
    for (const auto& request : requests) EXPECT_EQ(request.userAgent, "Vorlane");
}

TEST_F(ExitLookupTest, TheCheckServicesRefusalsReachTheCaller) {
    auto proxy = testkit::startMicrosocks();
    check_ = WebReply::json(429, R"({"error":"slow down"})");
    EXPECT_EQ(failure(proxy->settings()), "temporarily-unavailable");
    check_ = WebReply::json(503, "");
    EXPECT_EQ(failure(proxy->settings()), "temporarily-unavailable");
    check_ = WebReply::json(500, R"({"error":"internal"})");
    EXPECT_EQ(failure(proxy->settings()), "internal");
    EXPECT_EQ(server_->requests().size(), 3u);
}

TEST_F(ExitLookupTest, AProxyThatCannotBeReachedFailsTheCheckRequest) {
    const ProxySettings closed{"127.0.0.1", testkit::unusedPort(), "", "", ProxyKind::socks5};
    EXPECT_THROW(lookUp(closed), HttpError);
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_FALSE(listenerOpen());
}

TEST_F(ExitLookupTest, AnotherProcessIsRefusedByThePrivateGateway) {
    auto proxy = testkit::startMicrosocks();
    testkit::CommandResult other;
    std::string ownBody;
    testkit::runAsync(
        context_,
        withGateway(proxy->settings(), network_.connector.function(), options_,
                    [&](HttpClient& client) -> asio::awaitable<void> {
                        // curl, a separate program, aims at the same gateway with the same trust.
                        const std::string port = std::to_string(listener_->local_endpoint().port());
                        auto command = std::async(std::launch::async, [&] {
                            return testkit::runCommand({"curl", "-sS", "--max-time", "5", "--noproxy", "", "-x",
                                                        "http://127.0.0.1:" + port, "--cacert", *options_.caFile,
                                                        "--connect-to", options_.connectTo.front(),
                                                        "https://check.vorlane.app/api/ip"});
                        });
                        asio::steady_timer wait(co_await asio::this_coro::executor);
                        while (command.wait_for(0s) != std::future_status::ready) {
                            wait.expires_after(10ms);
                            co_await wait.async_wait(asio::use_awaitable);
                        }
                        other = command.get();
                        HttpRequest own{"https://check.vorlane.app/api/ip", 5s, 10s};
                        ownBody = (co_await client.fetch(std::move(own))).body;
                    }),
        20s);

    EXPECT_NE(other.exitCode, 0) << other.output;
    EXPECT_NE(ownBody.find("198.51.100.77"), std::string::npos);
    EXPECT_EQ(server_->requests().size(), 1u) << "only this process's own request got through";
}

TEST_F(ExitLookupTest, WhenItsOwnSocketsCannotBeListedTheGatewayAdmitsNobody) {
    auto proxy = testkit::startMicrosocks();
    BlindProcessTable blind;
    options_.processes = &blind;

    EXPECT_THROW(lookUp(proxy->settings()), HttpError);
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_FALSE(admits(std::nullopt, ::getpid(), 1234, platform::ProcessTable::system()));
}

TEST_F(ExitLookupTest, AGatewayThatNeverListensFailsAtTheEndOfItsWait) {
    EXPECT_EQ(LookupOptions{}.readinessLimit, std::chrono::seconds(2));
    options_.gateway.makeListener = [this](asio::any_io_executor on) {
        listener_ = std::make_shared<HTTPGateway::Listener>(on);  // never opened: never listens
        return listener_;
    };
    options_.readinessLimit = 50ms;
    EXPECT_EQ(failure(ProxySettings{"127.0.0.1", 1080, "", "", ProxyKind::socks5}), "check gateway did not start");
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(ExitLookupTest, CancellingWhileTheGatewayStartsStopsIt) {
    options_.gateway.makeListener = [this](asio::any_io_executor on) {
        listener_ = std::make_shared<HTTPGateway::Listener>(on);
        return listener_;
    };
    asio::cancellation_signal cancel;
    std::exception_ptr outcome;
    bool done = false;
    asio::co_spawn(context_, lookup(ProxySettings{"127.0.0.1", 1080, "", "", ProxyKind::socks5},
                                    network_.connector.function(), options_),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error, ExitReport) {
                       outcome = error;
                       done = true;
                   }));
    asio::steady_timer later(context_, 120ms);
    later.async_wait([&](std::error_code) { cancel.emit(asio::cancellation_type::all); });
    context_.run_for(3s);

    ASSERT_TRUE(done);
    ASSERT_TRUE(outcome);
    try {
        std::rethrow_exception(outcome);
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not a cancellation: " << error.what();
    }
}

}  // namespace
}  // namespace vorlane::ExitLookup
