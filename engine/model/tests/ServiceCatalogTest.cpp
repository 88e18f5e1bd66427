#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "engine/model/ServiceCatalog.h"
#include "engine/support/Text.h"

namespace vorlane {
namespace {

std::vector<std::string> ids(const std::vector<ServiceInfo>& services) {
    std::vector<std::string> out;
    for (const auto& service : services) out.push_back(service.id);
    return out;
}

std::optional<std::string> idOf(const std::optional<ServiceInfo>& service) {
    return service ? std::optional(service->id) : std::nullopt;
}

TEST(ServiceCatalogTest, BuiltInTableHasTheNineteenRowsInOrder) {
    const auto& table = ServiceCatalog::builtIn();
    EXPECT_EQ(ids(table), (std::vector<std::string>{"bybit", "binance", "okx", "coinbase", "kraken", "kucoin", "bitget",
                                                    "gate", "mexc", "chatgpt", "claude", "gemini", "perplexity", "grok",
                                                    "youtube", "netflix", "wise", "paypal", "revolut"}));
    EXPECT_EQ(ids(ServiceCatalog::traced()), (std::vector<std::string>{"okx", "coinbase", "kraken", "kucoin", "bitget",
                                                                       "chatgpt", "claude", "perplexity", "grok"}));
    const std::regex code("[A-Z]{2}");
    const std::regex day("[0-9]{4}-[0-9]{2}-[0-9]{2}");
    std::set<std::string> allDomains;
    for (const auto& service : table) {
        SCOPED_TRACE(service.id);
        EXPECT_FALSE(service.domains.empty());
        for (const auto& domain : service.domains) {
            EXPECT_EQ(domain, text::asciiLower(domain));
            EXPECT_FALSE(domain.starts_with("."));
            EXPECT_TRUE(allDomains.insert(domain).second) << domain;
        }
        for (const auto& country : service.notServed) EXPECT_TRUE(std::regex_match(country, code)) << country;
        for (const auto& country : service.limited.value_or(std::vector<std::string>{}))
            EXPECT_TRUE(std::regex_match(country, code)) << country;
        ASSERT_TRUE(service.source);
        EXPECT_TRUE(service.source->starts_with("https://"));
        ASSERT_TRUE(service.checked);
        EXPECT_TRUE(std::regex_match(*service.checked, day));
        // The AI assistants' rows do not read the home-country flag.
        EXPECT_EQ(service.homeCountry, service.kind != ServiceInfo::Kind::ai);
        // A trace host belongs to the service itself.
        if (service.traceHost) {
            EXPECT_EQ(idOf(ServiceCatalog::serviceForHost(*service.traceHost, table)), service.id);
        }
    }

    const auto& gate = table[7];
    EXPECT_EQ(gate.domains.size(), 2u);
    EXPECT_EQ(table[9].domains.size(), 2u);
    EXPECT_EQ(table[10].domains.size(), 2u);
    EXPECT_EQ(table[1].notServed.size(), 32u);
    EXPECT_EQ(table[13].limited->size(), 15u);
    EXPECT_EQ(table[8].checked, "2023-08-22");
    EXPECT_TRUE(table[5].bansProxies);
    EXPECT_TRUE(table[8].bansProxies);
    EXPECT_EQ(table[2].limited, std::nullopt);
}

TEST(ServiceCatalogConcurrentTest, BuiltInIsBuiltOnce) {
    std::vector<const std::vector<ServiceInfo>*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &ServiceCatalog::builtIn(); });
    for (auto& thread : threads) thread.join();
    for (const auto* table : seen) EXPECT_EQ(table, seen[0]);
}

TEST(ServiceCatalogTest, HostLookupMatchesDomainsAndTheirSubdomainsExactly) {
    const auto& table = ServiceCatalog::builtIn();
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"kraken.com", "kraken"},
        {"www.kraken.com", "kraken"},
        {"api.futures.kraken.com", "kraken"},
        {"KRAKEN.COM", std::nullopt},
        {"mykraken.com", std::nullopt},
        {"kraken.com.", std::nullopt},
        {"kraken.com.evil.example", std::nullopt},
        {"gemini.google.com", "gemini"},
        {"x.gemini.google.com", "gemini"},
        {"google.com", std::nullopt},
        {"mail.google.com", std::nullopt},
        {"gate.io", "gate"},
        {"", std::nullopt},
    };
    for (const auto& [host, expected] : cases)
        EXPECT_EQ(idOf(ServiceCatalog::serviceForHost(host, table)), expected) << host;

    // The first service that lists a domain wins.
    ServiceInfo first;
    first.id = "first";
    first.domains = {"shared.example"};
    ServiceInfo second = first;
    second.id = "second";
    EXPECT_EQ(idOf(ServiceCatalog::serviceForHost("a.shared.example", {first, second})), "first");
    EXPECT_EQ(idOf(ServiceCatalog::serviceForHost("a.shared.example", {})), std::nullopt);
}

TEST(ServiceCatalogTest, AppLookupMatchesAppNamesThenTheDisplayName) {
    const auto& table = ServiceCatalog::builtIn();
    EXPECT_EQ(idOf(ServiceCatalog::serviceForApp("Kraken Desktop", table)), "kraken");
    EXPECT_EQ(idOf(ServiceCatalog::serviceForApp("Netflix", table)), "netflix");
    EXPECT_EQ(idOf(ServiceCatalog::serviceForApp("netflix", table)), std::nullopt);
    EXPECT_EQ(idOf(ServiceCatalog::serviceForApp("ChatGPT", table)), "chatgpt");
    EXPECT_EQ(idOf(ServiceCatalog::serviceForApp("YouTube Premium", table)), "youtube");

    ServiceInfo byName;
    byName.id = "byName";
    byName.name = "Tool";
    ServiceInfo byApp;
    byApp.id = "byApp";
    byApp.name = "Other";
    byApp.apps = {"Tool"};
    EXPECT_EQ(idOf(ServiceCatalog::serviceForApp("Tool", {byName, byApp})), "byName");  // list order first
    EXPECT_EQ(idOf(ServiceCatalog::serviceForApp("Tool", {byApp, byName})), "byApp");
}

TEST(ServiceCatalogTest, ServiceJsonIsStrict) {
    for (const auto& service : ServiceCatalog::builtIn())
        EXPECT_EQ(json::decodeText<ServiceInfo>(json::encodeText(service)), service) << service.id;

    const Json minimal = json::parse(R"({"id":"x","name":"X","kind":"ai","apps":[],"domains":["x.example"],
        "notServed":["RU"],"bansProxies":false,"homeCountry":true,"limited":null,"extra":1})");
    const auto decoded = json::decode<ServiceInfo>(minimal);
    EXPECT_EQ(decoded.limited, std::nullopt);
    EXPECT_EQ(decoded.traceHost, std::nullopt);
    EXPECT_EQ(decoded.source, std::nullopt);
    EXPECT_EQ(decoded.checked, std::nullopt);
    const Json reencoded = json::encode(decoded);
    EXPECT_FALSE(reencoded.contains("limited"));
    EXPECT_FALSE(reencoded.contains("extra"));

    const std::pair<const char*, Json> broken[] = {
        {"kind", "AI"}, {"kind", "bank"},   {"bansProxies", nullptr}, {"bansProxies", "false"},
        {"apps", Json::array({1})}, {"domains", "x.example"}, {"limited", "RU"}, {"traceHost", 5},
        {"id", nullptr},
    };
    for (const auto& [key, value] : broken) {
        Json document = minimal;
        document[key] = value;
        EXPECT_THROW(json::decode<ServiceInfo>(document), json::DecodeError) << key << " " << value.dump();
    }
    Json withoutFlag = minimal;
    withoutFlag.erase("bansProxies");
    EXPECT_THROW(json::decode<ServiceInfo>(withoutFlag), json::DecodeError);
    EXPECT_EQ(ServiceInfo::kindFromRawValue("streaming"), ServiceInfo::Kind::streaming);
    EXPECT_EQ(ServiceInfo::kindFromRawValue("Streaming"), std::nullopt);
}

}  // namespace
}  // namespace vorlane
