// The catalogues fetched from a local web server standing in for the maker's: each answer the
// server can give (a good file, an empty list, a broken or hostile file, an error status, a body
// too long, silence cut by the time limit) and what the model's lists are afterwards; the files'
// checks on their own; and a model destroyed while a download is under way.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include "app/model/buying/CatalogueDownloads.h"
#include "app/services/QtDesktopProcesses.h"
#include "app/testing/ModelHarness.h"
#include "app/testing/WaitFor.h"
#include "engine/model/ServiceCatalog.h"
#include "testkit/LocalWebServer.h"

namespace vorlane::testing {
namespace {

using namespace std::chrono_literals;
using testkit::WebReply;
using testkit::WebRequest;

Json service(const char* id) {
    return Json{{"id", id},          {"name", std::string("Service ") + id},
                {"kind", "ai"},      {"apps", Json::array()},
                {"domains", {"example.org"}}, {"notServed", {"RS"}},
                {"bansProxies", false}, {"homeCountry", false},
                {"traceHost", "trace.example.org"}, {"source", "https://example.org/terms"}};
}

Json partner(const char* id) {
    return Json{{"id", id},           {"name", std::string("Seller ") + id},
                {"role", "bestValue"}, {"kind", "isp"},
                {"url", "https://seller.example/buy"}, {"recommended", false},
                {"referral", true},    {"payments", {"crypto"}}};
}

// The app's HTTP client, keeping what it is asked for and counting the answers it gave.
class AskedHttp final : public AppHttpClient {
public:
    explicit AskedHttp(AppHttpClient& client) : client_(client) {}
    using AppHttpClient::get;
    void get(const HttpRequest& request, Done done) override {
        asked.push_back(request.url);
        client_.get(request, [this, done = std::move(done)](Outcome<HttpResponse> outcome) {
            ++answered;
            done(std::move(outcome));
        });
    }
    // Whether every request has had its answer.
    bool settled() const { return answered == asked.size(); }

    std::vector<std::string> asked;
    std::size_t answered = 0;

private:
    AppHttpClient& client_;
};

std::string file(std::initializer_list<Json> elements) { return json::dump(Json(std::vector<Json>(elements))); }

Json with(Json object, const char* key, Json value) {
    object[key] = std::move(value);
    return object;
}

class CatalogueDownloadTest : public ::testing::Test {
public:
    // Serves the two files with the replies given; anything else is a 404.
    void serve(WebReply services, WebReply partners) {
        server = std::make_unique<testkit::LocalWebServer>([services, partners](const WebRequest& request) {
            if (request.target == "/data/services-v2.json") return services;
            if (request.target == "/data/partners-v2.json") return partners;
            return WebReply::text(404, "");
        });
        harness.environment.variables["VORLANE_CATALOGUE_BASE"] =
            "http://127.0.0.1:" + std::to_string(server->port()) + "/data/";
        harness.httpClient = &asked;
        model = harness.make();
    }
    // No request is left under way when the test ends: the client's network thread is ended with
    // it, and work it still had then would stay in memory for good.
    void TearDown() override {
        EXPECT_TRUE(waitFor([this] { return asked.settled(); }, 10000)) << asked.answered << " of " << asked.asked.size();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Refreshes and waits for both downloads to end.
    bool refresh() {
        QSignalSpy ended(&model->catalogues(), &CatalogueDownloads::refreshEnded);
        model->catalogues().refreshCatalogues();
        return ended.wait(10000);
    }
    std::vector<std::string> serviceIDs() const {
        std::vector<std::string> out;
        for (const auto& s : model->services()) out.push_back(s.id);
        return out;
    }
    std::vector<std::string> partnerIDs() const {
        std::vector<std::string> out;
        for (const auto& p : model->partners()) out.push_back(p.id);
        return out;
    }

    QtHttpClient http;
    AskedHttp asked{http};
    ModelHarness harness;
    std::unique_ptr<testkit::LocalWebServer> server;
    std::unique_ptr<AppModel> model;
};

TEST_F(CatalogueDownloadTest, WhatEachAnswerDoesToTheLists) {
    const auto builtInServices = ServiceCatalog::builtIn();
    const auto builtInPartners = PartnerCatalog::builtIn();
    const auto good = [] { return WebReply::json(200, file({service("alpha"), service("beta")})); };
    const auto goodPartners = [] { return WebReply::json(200, file({partner("one")})); };
    struct Case {
        const char* name;
        WebReply services;
        WebReply partners;
        bool servicesReplaced;
        bool partnersReplaced;
    };
    const Case cases[] = {
        {"both good", good(), goodPartners(), true, true},
        {"services missing: partners still fetched", WebReply::text(404, "no"), goodPartners(), false, true},
        {"server error", WebReply::json(500, file({service("alpha")})), goodPartners(), false, true},
        {"a status other than 200", WebReply::json(203, file({service("alpha")})), WebReply::json(206, file({partner("one")})),
         false, false},
        {"empty lists", WebReply::json(200, "[]"), WebReply::json(200, "[]"), false, false},
        {"not JSON", WebReply::json(200, "[{"), WebReply::json(200, "<html>"), false, false},
        {"an object, not a list", WebReply::json(200, json::dump(service("alpha"))),
         WebReply::json(200, json::dump(partner("one"))), false, false},
        {"one bad element", WebReply::json(200, file({service("alpha"), with(service("beta"), "kind", "games")})),
         WebReply::json(200, file({partner("one"), with(partner("two"), "role", "cheapest")})), false, false},
        {"a seller's page as a script", good(),
         WebReply::json(200, file({partner("one"), with(partner("two"), "url", "javascript:alert(1)")})), true, false},
        {"a seller's page as a local file", good(),
         WebReply::json(200, file({with(partner("one"), "url", "file:///etc/passwd")})), true, false},
        {"a source as a script", WebReply::json(200, file({with(service("alpha"), "source", "javascript:alert(1)")})),
         goodPartners(), false, true},
        {"a trace host with a path", WebReply::json(200, file({with(service("alpha"), "traceHost", "evil.example/x?")})),
         goodPartners(), false, true},
        {"a trace host with a user", WebReply::json(200, file({with(service("alpha"), "traceHost", "me@evil.example")})),
         goodPartners(), false, true},
        {"a body too long", WebReply::json(200, "[" + std::string(CatalogueFiles::kMaxBytes, ' ') + "]"), goodPartners(),
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.services, c.partners);
        ASSERT_TRUE(refresh());
        if (c.servicesReplaced)
            EXPECT_EQ(serviceIDs(), (std::vector<std::string>{"alpha", "beta"}));
        else
            EXPECT_EQ(model->services(), builtInServices);
        if (c.partnersReplaced)
            EXPECT_EQ(partnerIDs(), std::vector<std::string>{"one"});
        else
            EXPECT_EQ(model->partners(), builtInPartners);
        const auto requests = server->requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].target, "/data/services-v2.json");
        EXPECT_EQ(requests[1].target, "/data/partners-v2.json");
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_FALSE(harness.sounds.played.size());
        EXPECT_FALSE(model->notice());
    }
}

TEST_F(CatalogueDownloadTest, ALaterFailureKeepsWhatAnEarlierDownloadBrought) {
    int round = 0;
    server = std::make_unique<testkit::LocalWebServer>([&round](const WebRequest& request) {
        if (round == 0 && request.target == "/data/partners-v2.json") return WebReply::json(200, file({partner("one")}));
        if (round == 0) return WebReply::json(200, file({service("alpha")}));
        return WebReply::text(500, "");
    });
    harness.environment.variables["VORLANE_CATALOGUE_BASE"] = "http://127.0.0.1:" + std::to_string(server->port()) + "/data/";
    harness.httpClient = &asked;
    model = harness.make();
    ASSERT_TRUE(refresh());
    round = 1;
    ASSERT_TRUE(refresh());
    EXPECT_EQ(serviceIDs(), std::vector<std::string>{"alpha"});
    EXPECT_EQ(partnerIDs(), std::vector<std::string>{"one"});
}

// Both files are asked for, each cut by its limit. (What the server has read of each request
// when the limit cut it is the system's pace: on a busy machine the second may not be read yet.)
TEST_F(CatalogueDownloadTest, ASilentServerIsCutByTheLimitAndBothFilesAreTried) {
    serve(WebReply::never(), WebReply::never());
    model->catalogues().setTimeLimit(300ms);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(refresh());
    EXPECT_GE(clock.elapsed(), 500);
    const std::string base = "http://127.0.0.1:" + std::to_string(server->port()) + "/data/";
    EXPECT_EQ(asked.asked, (std::vector<std::string>{base + "services-v2.json", base + "partners-v2.json"}));
    EXPECT_EQ(model->services(), ServiceCatalog::builtIn());
    EXPECT_EQ(model->partners(), PartnerCatalog::builtIn());
}

TEST_F(CatalogueDownloadTest, AModelDestroyedMidwayIsNotTouched) {
    serve(WebReply::never(), WebReply::never());
    model->catalogues().setTimeLimit(200ms);
    model->catalogues().refreshCatalogues();
    QTest::qWait(50);
    model.reset();
    // The client's completion comes after the model is gone; it does nothing, and the second
    // file is not asked for.
    ASSERT_TRUE(waitFor([this] { return asked.settled(); }, 10000));
    EXPECT_EQ(asked.asked.size(), 1u);
}

TEST(CatalogueServerTest, WhichBasesGiveAnAddress) {
    struct Case {
        const char* base;
        bool overridden;
        const char* address;  // nullptr: none
    };
    const Case cases[] = {
        {"https://vorlane.app/data/", false, "https://vorlane.app/data/partners-v2.json"},
        {"https://mirror.example/x/data/", true, "https://mirror.example/x/data/partners-v2.json"},
        {"http://127.0.0.1:8080/data/", true, "http://127.0.0.1:8080/data/partners-v2.json"},
        {"http://[::1]:8080/data/", true, "http://[::1]:8080/data/partners-v2.json"},
        {"http://127.0.0.1:8080/data/", false, nullptr},
        {"http://example.org/data/", true, nullptr},
        {"http://localhost.example.org/data/", true, nullptr},
        {"file:///srv/data/", true, nullptr},
        {"ftp://example.org/data/", true, nullptr},
        {"https://vorlane.app/data", true, nullptr},
        {"https://vorlane.app/data/?x=1", true, nullptr},
        {"https:///data/", true, nullptr},
        {"not a url", true, nullptr},
    };
    for (const auto& c : cases) {
        const auto address = CatalogueServer(c.base, c.overridden).address(CatalogueFiles::kPartners);
        if (c.address)
            EXPECT_EQ(address, QUrl(c.address)) << c.base;
        else
            EXPECT_FALSE(address) << c.base;
    }
    EXPECT_EQ(CatalogueServer::fromEnvironment({}).address("services-v2.json"),
              QUrl("https://vorlane.app/data/services-v2.json"));
    EXPECT_FALSE(CatalogueServer::fromEnvironment({{"VORLANE_CATALOGUE_BASE", "http://10.0.0.1/data/"}}).address("a.json"));
}

TEST(CatalogueFilesTest, TraceHostsAreHostNames) {
    const std::pair<const char*, bool> cases[] = {
        {"trace.example.org", true}, {"a-b.example", true},  {"EXAMPLE.ORG", true},
        {"localhost", false},        {"-a.example", false},  {"a-.example", false},
        {"a..example", false},       {".example.org", false}, {"example.org.", false},
        {"1.2.3.4", false},          {"a.example:443", false}, {"a.example/x", false},
        {"u@a.example", false},      {"a b.example", false}, {"", false},
        {"xn--80ak6aa92e.example", true},
    };
    for (const auto& [host, valid] : cases) EXPECT_EQ(CatalogueFiles::isHostName(host), valid) << host;
    EXPECT_FALSE(CatalogueFiles::isHostName(std::string(64, 'a') + ".example"));
    EXPECT_TRUE(CatalogueFiles::isHostName(std::string(63, 'a') + ".example"));
}

TEST(CatalogueFilesTest, TooManyElementsIsNoCatalogue) {
    std::vector<Json> many(CatalogueFiles::kMaxElements + 1, partner("one"));
    EXPECT_FALSE(CatalogueFiles::decodePartners(json::dump(Json(many))));
    many.pop_back();
    EXPECT_EQ(CatalogueFiles::decodePartners(json::dump(Json(many)))->size(), CatalogueFiles::kMaxElements);
    // The built-in services read back as they are.
    EXPECT_EQ(CatalogueFiles::decodeServices(json::dump(json::encode(ServiceCatalog::builtIn()))), ServiceCatalog::builtIn());
}

}  // namespace
}  // namespace vorlane::testing
