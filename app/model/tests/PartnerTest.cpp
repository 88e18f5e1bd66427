// The partner record read from a downloaded list: all or nothing, https pages only; the ways of
// paying a seller takes, and the one preset for each interface language.
#include <gtest/gtest.h>

#include "app/model/buying/Partner.h"

namespace vorlane::testing {
namespace {

using Partners = std::vector<Partner>;

Json minimal() {
    return Json{{"id", "acme"},       {"name", "Acme"},        {"role", "bestValue"},
                {"kind", "mobile"},   {"url", "https://acme.example/buy?r=1"},
                {"recommended", true}, {"referral", false}};
}

Json with(Json object, const char* key, Json value) {
    object[key] = std::move(value);
    return object;
}

Json without(Json object, const char* key) {
    object.erase(key);
    return object;
}

std::optional<Partners> decodeList(const Json& list) {
    try {
        return json::decode<Partners>(list);
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

TEST(PartnerDecode, WhatALoneElementNeedsAndWhatItMayLeaveOut) {
    struct Case {
        const char* name;
        Json element;
        bool decodes;
    };
    const Case cases[] = {
        {"the seven required keys", minimal(), true},
        {"unknown keys ignored", with(minimal(), "colour", "red"), true},
        {"no referral", without(minimal(), "referral"), false},
        {"no recommended", without(minimal(), "recommended"), false},
        {"no id", without(minimal(), "id"), false},
        {"null name", with(minimal(), "name", nullptr), false},
        {"no url", without(minimal(), "url"), false},
        {"recommended as text", with(minimal(), "recommended", "true"), false},
        {"unknown role", with(minimal(), "role", "cheapest"), false},
        {"role in other case", with(minimal(), "role", "BestValue"), false},
        {"unknown kind", with(minimal(), "kind", "datacenter"), false},
        {"whole hours", with(minimal(), "refundHours", 24), true},
        {"whole hours written with a fraction", with(minimal(), "replaceHours", 48.0), true},
        {"hours with a fraction", with(minimal(), "refundHours", 1.5), false},
        {"hours as text", with(minimal(), "refundHours", "24"), false},
        {"price as text", with(minimal(), "priceFrom", "2.70"), false},
        {"payments not a list", with(minimal(), "payments", "crypto"), false},
        {"payments holding a number", with(minimal(), "payments", Json::array({"crypto", 1})), false},
        {"url in http", with(minimal(), "url", "http://acme.example/"), false},
        {"url in javascript", with(minimal(), "url", "javascript:alert(1)"), false},
        {"url to a file", with(minimal(), "url", "file:///etc/passwd"), false},
        {"url of data", with(minimal(), "url", "data:text/html,<b>x</b>"), false},
        {"relative url", with(minimal(), "url", "/buy"), false},
        {"url without a host", with(minimal(), "url", "https:///buy"), false},
        {"url with spaces", with(minimal(), "url", "https://acme example/"), false},
        {"not an object", Json::array({1}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeList(Json::array({c.element}));
        EXPECT_EQ(decoded.has_value(), c.decodes);
        // One bad element rejects the whole file, whatever stands beside it.
        EXPECT_EQ(decodeList(Json::array({minimal(), c.element, minimal()})).has_value(), c.decodes);
    }
}

TEST(PartnerDecode, OptionalFieldsMissingOrNullAreAbsentAndWholePricesAreDollars) {
    const auto bare = json::decode<Partner>(minimal());
    EXPECT_EQ(bare.role, Partner::Role::bestValue);
    EXPECT_EQ(bare.kind, Partner::Kind::mobile);
    EXPECT_EQ(bare.url, QUrl("https://acme.example/buy?r=1"));
    EXPECT_FALSE(bare.priceFrom || bare.refundHours || bare.replaceHours || bare.checked || bare.payments);

    Json nulls = minimal();
    for (const char* key : {"priceFrom", "refundHours", "replaceHours", "checked", "payments"}) nulls[key] = nullptr;
    EXPECT_EQ(json::decode<Partner>(nulls), bare);

    auto full = minimal();
    full.update(Json{{"priceFrom", 2}, {"refundHours", 24}, {"replaceHours", 48}, {"checked", "2026-11-09"},
                     {"payments", {"crypto", "sepa"}}});
    const auto partner = json::decode<Partner>(full);
    ASSERT_TRUE(partner.priceFrom);
    EXPECT_DOUBLE_EQ(*partner.priceFrom, 2.0);
    EXPECT_EQ(partner.refundHours, 24);
    EXPECT_EQ(partner.replaceHours, 48);
    EXPECT_EQ(partner.checked, "2026-11-09");
    EXPECT_EQ(partner.payments, (std::vector<std::string>{"crypto", "sepa"}));

    // Written back, absent fields are left out and the record reads the same.
    EXPECT_EQ(json::decode<Partner>(json::encode(partner)), partner);
    EXPECT_FALSE(json::encode(bare).contains("priceFrom"));
    EXPECT_EQ(decodeList(Json::array()), Partners{});
}

TEST(PartnerDecode, TheBuiltInListSurvivesARoundTrip) {
    const auto& builtIn = PartnerCatalog::builtIn();
    ASSERT_EQ(builtIn.size(), 3u);
    EXPECT_EQ(json::decode<Partners>(json::encode(builtIn)), builtIn);
    for (const auto& partner : builtIn) EXPECT_EQ(partner.url.scheme(), "https") << partner.id;
    EXPECT_EQ(builtIn[0].payments->size(), 11u);
    EXPECT_EQ(builtIn[1].payments->size(), 12u);
}

TEST(PaymentMethodTest, RawValuesAreExact) {
    for (const auto method : PaymentMethods::all())
        EXPECT_EQ(PaymentMethods::fromRawValue(PaymentMethods::rawValue(method)), method);
    EXPECT_FALSE(PaymentMethods::fromRawValue("USD"));
    EXPECT_FALSE(PaymentMethods::fromRawValue("googlepay"));
    EXPECT_FALSE(PaymentMethods::fromRawValue(""));
    EXPECT_EQ(PaymentMethods::title(PaymentMethod::googlePay), "Google Pay");
}

TEST(PaymentMethodTest, WhichMethodsAPartnerAccepts) {
    using enum PaymentMethod;
    auto partner = [](std::optional<std::vector<std::string>> payments) {
        Partner p = PartnerCatalog::builtIn()[0];
        p.payments = std::move(payments);
        return p;
    };
    const auto& builtIn = PartnerCatalog::builtIn();
    struct Case {
        const char* name;
        Partner partner;
        std::vector<PaymentMethod> accepted;
    };
    const Case cases[] = {
        {"no list: all but rub", partner(std::nullopt),
         {crypto, usd, eur, uah, cny, jpy, paypal, googlePay, alipay, upi, revolut}},
        {"crypto only", partner(std::vector<std::string>{"crypto"}), {crypto}},
        {"an empty list", partner(std::vector<std::string>{}), {}},
        {"unknown and miscased entries never match", partner(std::vector<std::string>{"sepa", "PayPal", "upi"}), {upi}},
        {"IPRoyal", builtIn[0], {crypto, usd, eur, uah, cny, jpy, paypal, googlePay, alipay, upi, revolut}},
        {"CyberYozh", builtIn[1], {crypto, usd, eur, rub, uah, cny, jpy, paypal, googlePay, alipay, upi, revolut}},
        {"Coronium", builtIn[2], {crypto}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PaymentMethod> accepted;
        for (const auto method : PaymentMethods::all())
            if (c.partner.accepts(method)) accepted.push_back(method);
        EXPECT_EQ(accepted, c.accepted);
    }
}

TEST(PaymentMethodTest, ThePresetOfEachInterfaceLanguage) {
    using enum PaymentMethod;
    const std::pair<QLocale, PaymentMethod> cases[] = {
        {QLocale(QLocale::Russian), rub},
        {QLocale(QLocale::Ukrainian), uah},
        {QLocale(QLocale::German, QLocale::Switzerland), eur},
        {QLocale(QLocale::French), eur},
        {QLocale(QLocale::Spanish, QLocale::Mexico), eur},
        {QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China), cny},
        {QLocale(QLocale::Japanese), jpy},
        {QLocale(QLocale::English, QLocale::Ukraine), usd},
        {QLocale(QLocale::Portuguese), usd},
        {QLocale::c(), usd},
    };
    for (const auto& [locale, method] : cases)
        EXPECT_EQ(PaymentMethods::preferredFor(locale), method) << locale.name().toStdString();
}

}  // namespace
}  // namespace vorlane::testing
