#include <gtest/gtest.h>

#include <functional>

#include "engine/protocol/ExitReport.h"

namespace vorlane {
namespace {

ExitReport decodeStored(const std::string& text) { return json::decodeText<ExitReport>(text); }

// A report of address "x" changed by `edit`.
ExitReport reportOf(const std::function<void(ExitReport&)>& edit = {}) {
    ExitReport report;
    // GCC 12 at -O3 takes this assignment for an overlapping memcpy of about 2^63 bytes
    // (-Wrestrict in std::string's replace, GCC bug 105651); a literal is copied into a fresh
    // string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    report.ip = "x";
#pragma GCC diagnostic pop
    if (edit) edit(report);
    return report;
}

TEST(ExitReportTest, AnAnswerWithOnlyAnAddressDecodesWithFallbacks) {
    const auto report = decodeStored(R"({"ip":"203.0.113.9"})");
    EXPECT_EQ(report.ip, "203.0.113.9");
    EXPECT_EQ(report.network, ExitReport::Network::unknown);
    EXPECT_TRUE(report.listed.empty());
    EXPECT_TRUE(report.sources.empty());
    ExitReport expected;
    expected.ip = "203.0.113.9";
    EXPECT_EQ(report, expected);
    EXPECT_EQ(json::encode(report),
              json::parse(R"({"ip":"203.0.113.9","network":"unknown","listed":[],"sources":[]})"));

    for (const char* bad : {R"({"network":"mobile"})", R"({"ip":null})", R"({"ip":7})", R"(["203.0.113.9"])", "null"})
        EXPECT_THROW(decodeStored(bad), json::DecodeError) << bad;
}

TEST(ExitReportTest, EachFieldFallsBackOnItsOwn) {
    struct Case {
        const char* members;  // added to {"ip":"x", ...}
        ExitReport expected;
    };
    const Case cases[] = {
        {R"("network":"mobile")", reportOf([](ExitReport& r) { r.network = ExitReport::Network::mobile; })},
        {R"("network":"Mobile")", reportOf()},
        {R"("network":"satellite")", reportOf()},
        {R"("network":null)", reportOf()},
        {R"("network":3)", reportOf()},
        {R"("listed":["tor","vpn"])", reportOf([](ExitReport& r) { r.listed = {"tor", "vpn"}; })},
        {R"("listed":["tor",1])", reportOf()},
        {R"("listed":"tor")", reportOf()},
        {R"("fraudScore":85)", reportOf([](ExitReport& r) { r.fraudScore = 85; })},
        {R"("fraudScore":85.0)", reportOf([](ExitReport& r) { r.fraudScore = 85; })},
        {R"("fraudScore":"85")", reportOf()},
        {R"("fraudScore":null)", reportOf()},
        {R"("fraudScore":85.5)", reportOf()},
        {R"("asn":"AS64500")", reportOf([](ExitReport& r) { r.asn = "AS64500"; })},
        {R"("asn":64500)", reportOf()},
        {R"("country":"NL","city":false)", reportOf([](ExitReport& r) { r.country = "NL"; })},
        {R"("sources":[{"name":"db1","country":"NL"},{"country":"DE"}])", reportOf()},
        {R"("sources":[{"name":"db1","country":"NL","city":null}])",
         reportOf([](ExitReport& r) { r.sources = {{"db1", "NL", std::nullopt}}; })},
        {R"("sources":[{"name":"db1","country":5}])", reportOf()},
        {R"("seen":[{"service":"okx","ip":"x","country":"NL"}])",
         reportOf([](ExitReport& r) { r.seen = std::vector<ServiceSeen>{{"okx", "x", "NL", std::nullopt}}; })},
        {R"("seen":[{"service":"okx"},{"ip":"x"}])", reportOf()},
        {R"("limited":[])", reportOf()},
        {R"("limited":["a","b"])", reportOf([](ExitReport& r) { r.limited = std::vector<std::string>{"a", "b"}; })},
        {R"("limited":[1])", reportOf()},
        {R"("checkedAt":"2026-01-01T00:00:00Z")", reportOf()},  // text under the number rule
        {R"("checkedAt":0)", reportOf([](ExitReport& r) { r.checkedAt = Date{0}; })},
        {R"("unknown":{"deep":[1,2]})", reportOf()},
    };
    for (const auto& c : cases) {
        const std::string text = std::string(R"({"ip":"x",)") + c.members + "}";
        EXPECT_EQ(decodeStored(text), c.expected) << text;
    }
}

TEST(ExitReportTest, StoredFormRoundTrips) {
    ExitReport report;
    report.ip = "2001:db8::7";
    report.network = ExitReport::Network::residential;
    report.listed = {"proxy", "abuse"};
    report.country = "DE";
    report.region = "Hesse";
    report.city = "Frankfurt am Main";
    report.timezone = "Europe/Berlin";
    report.asn = "AS64500";
    report.org = "Example Carrier";
    report.fraudScore = 12;
    report.sources = {{"db1", "DE", "Frankfurt"}, {"db2", std::nullopt, std::nullopt}};
    report.checkedAt = Date{789'123'456.789};
    report.seen = std::vector<ServiceSeen>{{"okx", "2001:db8::7", "DE", std::nullopt},
                                           {"claude", std::nullopt, std::nullopt, "timeout"}};
    report.limited = std::vector<std::string>{"US"};
    const Json encoded = json::encode(report);
    EXPECT_EQ(json::decode<ExitReport>(encoded), report);
    EXPECT_TRUE(encoded["checkedAt"].is_number());
    EXPECT_FALSE(encoded["sources"][1].contains("country"));

    ExitReport reordered = report;
    std::swap(reordered.listed[0], reordered.listed[1]);
    EXPECT_NE(reordered, report);
}

TEST(ExitReportTest, SourceCountriesAreDistinctAndSorted) {
    ExitReport report = reportOf([](ExitReport& r) {
        r.sources = {{"a", "NL", std::nullopt}, {"b", "DE", std::nullopt}, {"c", std::nullopt, std::nullopt},
                     {"d", "NL", std::nullopt}, {"e", "", std::nullopt},         {"f", "nl", std::nullopt}};
    });
    EXPECT_EQ(report.sourceCountries(), (std::vector<std::string>{"", "DE", "NL", "nl"}));
    EXPECT_TRUE(reportOf().sourceCountries().empty());
}

TEST(ExitReportTest, NetworkRawValuesAreExact) {
    for (const auto network : {ExitReport::Network::residential, ExitReport::Network::mobile,
                               ExitReport::Network::business, ExitReport::Network::hosting,
                               ExitReport::Network::unknown})
        EXPECT_EQ(ExitReport::networkFromRawValue(ExitReport::rawValue(network)), network);
    EXPECT_EQ(ExitReport::networkFromRawValue("Hosting"), std::nullopt);
}

}  // namespace
}  // namespace vorlane
