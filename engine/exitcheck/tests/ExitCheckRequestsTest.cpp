// The check request and the traces of an exit lookup against a local HTTPS check service and
// local stand-ins of the catalogue's trace hosts (names mapped to 127.0.0.1 by the client).
#include <mutex>
#include <random>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "engine/exitcheck/CurlHttpClient.h"
#include "engine/exitcheck/ExitCheckRequests.h"
#include "engine/model/ServiceCatalog.h"
#include "engine/support/InternetDate.h"
#include "testkit/LocalCheckService.h"
#include "engine/model/ProxyError.h"
#include "testkit/AsyncRun.h"
#include "testkit/LocalWebServer.h"

namespace vorlane::ExitLookup {
namespace {

using namespace std::chrono_literals;
using testkit::LocalWebServer;
using testkit::WebReply;
using testkit::WebRequest;
using testkit::kCheckHost;
using testkit::traceHostOf;
using testkit::traceHosts;

const char* const kFullReport = R"({"ip":"203.0.113.5","network":"residential","listed":["proxy"],
  "country":"NL","region":"North Holland","city":"Amsterdam","timezone":"Europe/Amsterdam",
  "asn":"64500","org":"Example Net","fraudScore":12,
  "sources":[{"name":"db-one","country":"NL","city":"Amsterdam"},{"name":"db-two","country":"DE"}],
  "checkedAt":"2026-11-09T08:30:00.250Z","limited":["x"],
  "seen":[{"service":"stale","ip":"192.0.2.1"}]})";

template <class T>
T runToEnd(asio::awaitable<T> work) {
    asio::io_context io;
    return testkit::runAsync(io, std::move(work), std::chrono::seconds(20));
}

class ExitCheckRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        HttpClientOptions options;
        options.caFile = service_.caFile();
        options.connectTo = service_.connectTo({traceHostOf("bitget")});  // one host cannot be reached
        client_ = std::make_unique<CurlHttpClient>(options);
        options_ = RequestOptions::standard();
        options_.traceTimeout = 1s;
        options_.checkTimeout = 1s;
    }

    WebReply answer(const WebRequest& request) {
        if (request.host == kCheckHost) {
            EXPECT_EQ(request.target, "/api/ip");
            return check_;
        }
        EXPECT_EQ(request.target, "/cdn-cgi/trace");
        std::chrono::milliseconds delay;
        {
            std::lock_guard guard(randomLock_);
            delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random_));
        }
        if (request.host == traceHostOf("kraken")) return WebReply::text(403, "ip=203.0.113.5\n").after(delay);
        if (request.host == traceHostOf("kucoin")) return WebReply::text(200, "h=x\nloc=NL\n").after(delay);
        if (request.host == traceHostOf("grok")) return WebReply::never();
        if (request.host == traceHostOf("claude")) return WebReply::text(200, "ip=203.0.113.5\nloc=XX\n").after(delay);
        return WebReply::text(200, "fl=1\nh=" + request.host + "\nip=203.0.113.5\nloc=nl\n").after(delay);
    }

    ExitReport lookUp() { return runToEnd(request(*client_, options_)); }

    std::string refusal() {
        try {
            lookUp();
        } catch (const ProxyError& error) {
            return error.message();
        }
        return "no refusal";
    }

    std::size_t requestsTo(const std::string& host) const {
        std::size_t count = 0;
        for (const auto& request : server_->requests()) count += request.host == host;
        return count;
    }

    WebReply check_ = WebReply::json(200, kFullReport);
    std::mutex randomLock_;
    std::mt19937 random_{std::random_device{}()};
    testkit::LocalCheckService service_{[this](const WebRequest& request) { return answer(request); }};
    LocalWebServer* server_ = &service_.server();
    std::unique_ptr<CurlHttpClient> client_;
    RequestOptions options_;
};

ServiceSeen sees(std::string id, std::string ip, std::optional<std::string> country) {
    return ServiceSeen{std::move(id), std::move(ip), std::move(country), std::nullopt};
}
ServiceSeen fails(std::string id, std::string error) {
    return ServiceSeen{std::move(id), std::nullopt, std::nullopt, std::move(error)};
}

TEST_F(ExitCheckRequestsTest, ReportsTheCheckAndWhatEachServiceSeesInCatalogueOrder) {
    const ExitReport report = lookUp();

    EXPECT_EQ(report.ip, "203.0.113.5");
    EXPECT_EQ(report.network, ExitReport::Network::residential);
    EXPECT_EQ(report.listed, std::vector<std::string>{"proxy"});
    EXPECT_EQ(report.city, "Amsterdam");
    EXPECT_EQ(report.asn, "64500");
    EXPECT_EQ(report.fraudScore, 12);
    EXPECT_EQ(report.sources.size(), 2u);
    EXPECT_EQ(report.checkedAt, parseInternetDateTime("2026-11-09T08:30:00.250Z"));
    EXPECT_EQ(report.limited, std::vector<std::string>{"x"});
    const std::vector<ServiceSeen> expected{
        sees("okx", "203.0.113.5", "NL"),    sees("coinbase", "203.0.113.5", "NL"),
        fails("kraken", "HTTP 403"),         fails("kucoin", "HTTP 200"),
        fails("bitget", "unreachable"),      sees("chatgpt", "203.0.113.5", "NL"),
        sees("claude", "203.0.113.5", std::nullopt), sees("perplexity", "203.0.113.5", "NL"),
        fails("grok", "timeout"),
    };
    EXPECT_EQ(report.seen, expected);
    for (const auto& request : server_->requests()) EXPECT_EQ(request.userAgent, "Vorlane");
}

TEST_F(ExitCheckRequestsTest, WithoutTracedServicesTheReportSeesNothing) {
    options_.traced.clear();
    EXPECT_EQ(lookUp().seen, std::vector<ServiceSeen>{});
    EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(ExitCheckRequestsTest, AServiceWhoseTraceAddressIsNoWebAddressIsLeftOut) {
    options_.traced = ServiceCatalog::traced();
    options_.traced[1].traceHost = "bad host name";
    options_.traced.resize(2);
    EXPECT_EQ(lookUp().seen, (std::vector<ServiceSeen>{sees("okx", "203.0.113.5", "NL")}));
}

TEST_F(ExitCheckRequestsTest, AnUnreadableCheckDateStaysAbsent) {
    check_ = WebReply::json(200, R"({"ip":"203.0.113.5","checkedAt":"yesterday"})");
    options_.traced.clear();
    const ExitReport report = lookUp();
    EXPECT_EQ(report.checkedAt, std::nullopt);
    EXPECT_EQ(report.network, ExitReport::Network::unknown);
}

TEST_F(ExitCheckRequestsTest, RefusalsOfTheCheckServiceBecomeTheirTexts) {
    struct Case {
        WebReply reply;
        std::string message;
    };
    const Case cases[] = {
        {WebReply::json(429, R"({"error":"slow down"})"), "temporarily-unavailable"},
        {WebReply::json(503, R"({"error":"maintenance"})"), "temporarily-unavailable"},
        {WebReply::json(500, R"({"error":"quota exceeded"})"), "quota exceeded"},
        {WebReply::json(500, R"({"error":"quota exceeded","retry":5})"), "check server answered 500"},
        {WebReply::json(400, R"(["error"])"), "check server answered 400"},
        {WebReply::text(404, "<html>not here</html>"), "check server answered 404"},
    };
    for (const auto& testCase : cases) {
        check_ = testCase.reply;
        EXPECT_EQ(refusal(), testCase.message) << testCase.reply.body;
    }
    EXPECT_EQ(requestsTo(traceHostOf("okx")), 0u) << "a refused check must not trace";
}

TEST_F(ExitCheckRequestsTest, AnUndecodableReportIsADecodingError) {
    for (const char* body : {"not json", "[1,2]", R"({"network":"mobile"})", R"({"ip":7})"}) {
        check_ = WebReply::json(200, body);
        EXPECT_THROW(lookUp(), json::DecodeError) << body;
    }
}

TEST_F(ExitCheckRequestsTest, ACheckServiceThatNeverAnswersTimesOut) {
    check_ = WebReply::never();
    try {
        lookUp();
        FAIL() << "a silent check service answered";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::timedOut);
    }
}

}  // namespace
}  // namespace vorlane::ExitLookup
