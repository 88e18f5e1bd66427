// The libcurl client against a real local HTTPS server whose authority the test made itself.
#include <cstdlib>
#include <limits>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "engine/exitcheck/CurlHttpClient.h"
#include "testkit/AsyncRun.h"
#include "testkit/LocalWebServer.h"
#include "testkit/TestCertificates.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testkit::LocalWebServer;
using testkit::WebReply;
using testkit::WebRequest;

template <class T>
T runToEnd(asio::awaitable<T> work) {
    asio::io_context io;
    return testkit::runAsync(io, std::move(work), std::chrono::seconds(20));
}

class CurlHttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certificates_ = new testkit::TestCertificates({"check.vorlane.test"}); }
    static void TearDownTestSuite() {
        delete certificates_;
        certificates_ = nullptr;
    }

    std::unique_ptr<LocalWebServer> serve(LocalWebServer::Handler handler) {
        return std::make_unique<LocalWebServer>(
            std::move(handler), testkit::TlsFiles{certificates_->certificateFile(), certificates_->keyFile()});
    }

    HttpClientOptions trusting(std::uint16_t port) const {
        HttpClientOptions options;
        options.caFile = certificates_->caFile();
        options.connectTo = {"check.vorlane.test:443:127.0.0.1:" + std::to_string(port)};
        return options;
    }

    static HttpRequest get(std::string url, std::chrono::milliseconds idle = 5s) {
        return HttpRequest{std::move(url), idle, 10s};
    }

    static testkit::TestCertificates* certificates_;
};

testkit::TestCertificates* CurlHttpClientTest::certificates_ = nullptr;

TEST_F(CurlHttpClientTest, FetchesOverVerifiedTlsWithItsUserAgent) {
    auto server = serve([](const WebRequest&) { return WebReply::text(201, "{\"ip\":\"1\"}"); });
    CurlHttpClient client(trusting(server->port()));

    const auto response = runToEnd(client.fetch(get("https://check.vorlane.test/api/ip")));

    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "{\"ip\":\"1\"}");
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/ip");
    EXPECT_EQ(requests[0].host, "check.vorlane.test");
    EXPECT_EQ(requests[0].userAgent, "Vorlane");
}

TEST_F(CurlHttpClientTest, RefusesAServerItDoesNotTrust) {
    auto server = serve([](const WebRequest&) { return WebReply::text(200, "secret"); });
    HttpClientOptions options = trusting(server->port());
    options.caFile.reset();  // the system's authorities know nothing of the test's
    CurlHttpClient client(options);

    try {
        runToEnd(client.fetch(get("https://check.vorlane.test/api/ip")));
        FAIL() << "an untrusted server was accepted";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::failed);
    }
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(CurlHttpClientTest, RefusesACertificateForAnotherName) {
    auto server = serve([](const WebRequest&) { return WebReply::text(200, "secret"); });
    HttpClientOptions options = trusting(server->port());
    options.connectTo = {"other.vorlane.test:443:127.0.0.1:" + std::to_string(server->port())};
    CurlHttpClient client(options);

    EXPECT_THROW(runToEnd(client.fetch(get("https://other.vorlane.test/api/ip"))), HttpError);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(CurlHttpClientTest, CapsTheBodyAtOneMebibyte) {
    const std::string limit(1024 * 1024, 'a');
    auto server = serve([&limit](const WebRequest& request) {
        return WebReply::text(200, request.target == "/fits" ? limit : limit + "a");
    });
    CurlHttpClient client(trusting(server->port()));

    const auto results = runToEnd(client.fetchAll(
        {get("https://check.vorlane.test/fits"), get("https://check.vorlane.test/over")}));

    ASSERT_TRUE(std::holds_alternative<HttpResponse>(results[0]));
    EXPECT_EQ(std::get<HttpResponse>(results[0]).body.size(), limit.size());
    ASSERT_TRUE(std::holds_alternative<HttpError>(results[1]));
    EXPECT_EQ(std::get<HttpError>(results[1]).kind(), HttpError::Kind::failed);
    EXPECT_EQ(std::get<HttpError>(results[1]).message(), "response body larger than 1048576 bytes");
}

// A setting libcurl refuses (here a body limit beyond what it can count) fails the requests
// before anything is sent, instead of running them without the setting.
TEST_F(CurlHttpClientTest, ASettingLibcurlRefusesFailsTheRequestsUnsent) {
    auto server = serve([](const WebRequest&) { return WebReply::text(200, "fine"); });
    HttpClientOptions options = trusting(server->port());
    options.maxBodyBytes = std::numeric_limits<std::size_t>::max();
    CurlHttpClient client(options);

    const auto results = runToEnd(client.fetchAll(
        {get("https://check.vorlane.test/first"), get("https://check.vorlane.test/second")}));

    for (const auto& result : results) {
        ASSERT_TRUE(std::holds_alternative<HttpError>(result));
        EXPECT_EQ(std::get<HttpError>(result).kind(), HttpError::Kind::failed);
        EXPECT_EQ(std::get<HttpError>(result).message().rfind("libcurl cannot set up a request: ", 0), 0u)
            << std::get<HttpError>(result).message();
    }
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(CurlHttpClientTest, AServerThatGoesQuietTimesOut) {
    auto server = serve([](const WebRequest&) { return WebReply::never(); });
    CurlHttpClient client(trusting(server->port()));

    try {
        runToEnd(client.fetch(get("https://check.vorlane.test/api/ip", 1s)));
        FAIL() << "a silent server answered";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::timedOut) << error.message();
    }
}

TEST_F(CurlHttpClientTest, ConcurrentBatchRunsInParallelAndKeepsItsOrder) {
    // Each answer waits until all three requests have reached the server, so a client that
    // sent them one after another would see the first one stall.
    std::mutex lock;
    std::condition_variable arrived;
    int inFlight = 0;
    auto server = serve([&](const WebRequest& request) {
        std::unique_lock guard(lock);
        ++inFlight;
        arrived.notify_all();
        const bool together = arrived.wait_for(guard, 5s, [&] { return inFlight >= 3; });
        return WebReply::text(200, together ? request.target : "alone");
    });
    CurlHttpClient client(trusting(server->port()));

    const auto results = runToEnd(client.fetchAll({get("https://check.vorlane.test/a"),
                                                   get("https://check.vorlane.test/b"),
                                                   get("https://check.vorlane.test/c")}));

    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(std::get<HttpResponse>(results[0]).body, "/a");
    EXPECT_EQ(std::get<HttpResponse>(results[1]).body, "/b");
    EXPECT_EQ(std::get<HttpResponse>(results[2]).body, "/c");
}

TEST_F(CurlHttpClientTest, ConcurrentInvalidateCancelsRequestsInFlightAndLater) {
    auto server = serve([](const WebRequest&) { return WebReply::never(); });
    CurlHttpClient client(trusting(server->port()));

    asio::io_context io;
    auto pending = asio::co_spawn(io, client.fetchAll({get("https://check.vorlane.test/a", 20s)}), asio::use_future);
    std::thread runner([&io] { io.run(); });
    while (server->requests().empty()) std::this_thread::sleep_for(5ms);
    client.invalidate();
    runner.join();

    const auto results = pending.get();
    ASSERT_TRUE(std::holds_alternative<HttpError>(results[0]));
    EXPECT_EQ(std::get<HttpError>(results[0]).kind(), HttpError::Kind::cancelled);
    try {
        runToEnd(client.fetch(get("https://check.vorlane.test/b")));
        FAIL() << "an invalidated client sent a request";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::cancelled);
    }
}

TEST_F(CurlHttpClientTest, IgnoresProxyVariablesOfTheEnvironment) {
    auto server = serve([](const WebRequest&) { return WebReply::text(200, "direct"); });
    CurlHttpClient client(trusting(server->port()));
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        setenv(name, "http://127.0.0.1:9", 1);

    const auto response = runToEnd(client.fetch(get("https://check.vorlane.test/api/ip")));
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);

    EXPECT_EQ(response.body, "direct");
}

}  // namespace
}  // namespace vorlane
