#include "app/model/buying/Partner.h"

#include "app/services/Texts.h"

namespace vorlane {

using Role = Partner::Role;
using Kind = Partner::Kind;

const std::array<PaymentMethod, 12>& PaymentMethods::all() {
    using enum PaymentMethod;
    static constexpr std::array<PaymentMethod, 12> methods{crypto, usd,    eur,       rub,    uah, cny,
                                                           jpy,    paypal, googlePay, alipay, upi, revolut};
    return methods;
}

std::string_view PaymentMethods::rawValue(PaymentMethod method) {
    switch (method) {
        case PaymentMethod::crypto: return "crypto";
        case PaymentMethod::usd: return "usd";
        case PaymentMethod::eur: return "eur";
        case PaymentMethod::rub: return "rub";
        case PaymentMethod::uah: return "uah";
        case PaymentMethod::cny: return "cny";
        case PaymentMethod::jpy: return "jpy";
        case PaymentMethod::paypal: return "paypal";
        case PaymentMethod::googlePay: return "googlePay";
        case PaymentMethod::alipay: return "alipay";
        case PaymentMethod::upi: return "upi";
        case PaymentMethod::revolut: return "revolut";
    }
    return "usd";
}

std::optional<PaymentMethod> PaymentMethods::fromRawValue(std::string_view text) {
    for (const auto method : all())
        if (rawValue(method) == text) return method;
    return std::nullopt;
}

std::string PaymentMethods::title(PaymentMethod method) {
    switch (method) {
        case PaymentMethod::crypto: return localized("Crypto");
        case PaymentMethod::usd: return "USD";
        case PaymentMethod::eur: return "EUR";
        case PaymentMethod::rub: return "RUB";
        case PaymentMethod::uah: return "UAH";
        case PaymentMethod::cny: return "CNY";
        case PaymentMethod::jpy: return "JPY";
        case PaymentMethod::paypal: return "PayPal";
        case PaymentMethod::googlePay: return "Google Pay";
        case PaymentMethod::alipay: return "Alipay";
        case PaymentMethod::upi: return "UPI";
        case PaymentMethod::revolut: return "Revolut";
    }
    return {};
}

PaymentMethod PaymentMethods::preferredFor(const QLocale& locale) {
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage) return PaymentMethod::usd;
    const QString code = QLocale::languageToCode(locale.language());
    if (code == u"ru") return PaymentMethod::rub;
    if (code == u"uk") return PaymentMethod::uah;
    if (code == u"de" || code == u"fr" || code == u"es") return PaymentMethod::eur;
    if (code == u"zh") return PaymentMethod::cny;
    if (code == u"ja") return PaymentMethod::jpy;
    return PaymentMethod::usd;
}

PaymentMethod PaymentMethods::preferred() { return preferredFor(TextCatalog::locale()); }

std::string_view Partner::rawValue(Role role) {
    switch (role) {
        case Role::bestValue: return "bestValue";
        case Role::hardestToFlag: return "hardestToFlag";
        case Role::alternative: return "alternative";
    }
    return "alternative";
}

std::optional<Role> Partner::roleFromRawValue(std::string_view text) {
    for (const auto role : {Role::bestValue, Role::hardestToFlag, Role::alternative})
        if (rawValue(role) == text) return role;
    return std::nullopt;
}

std::string_view Partner::rawValue(Kind kind) {
    switch (kind) {
        case Kind::isp: return "isp";
        case Kind::mobile: return "mobile";
        case Kind::residential: return "residential";
        case Kind::staticResidential: return "staticResidential";
    }
    return "isp";
}

std::optional<Kind> Partner::kindFromRawValue(std::string_view text) {
    for (const auto kind : {Kind::isp, Kind::mobile, Kind::residential, Kind::staticResidential})
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

std::string Partner::roleTitle(Role role) {
    switch (role) {
        case Role::bestValue: return localized("Best value");
        case Role::hardestToFlag: return localized("Hardest to flag");
        case Role::alternative: return localized("Another option");
    }
    return {};
}

bool Partner::accepts(PaymentMethod method) const {
    const auto raw = PaymentMethods::rawValue(method);
    if (!payments) return method != PaymentMethod::rub;
    for (const auto& entry : *payments)
        if (entry == raw) return true;
    return false;
}

template <>
struct JsonCodec<Role> {
    static Role decode(const Json& value) {
        const auto role = Partner::roleFromRawValue(JsonCodec<std::string>::decode(value));
        if (!role) json::fail("unknown partner role");
        return *role;
    }
    static Json encode(Role value) { return std::string(Partner::rawValue(value)); }
};

template <>
struct JsonCodec<Kind> {
    static Kind decode(const Json& value) {
        const auto kind = Partner::kindFromRawValue(JsonCodec<std::string>::decode(value));
        if (!kind) json::fail("unknown partner kind");
        return *kind;
    }
    static Json encode(Kind value) { return std::string(Partner::rawValue(value)); }
};

// A seller's page: an absolute https address with a host, nothing else.
template <>
struct JsonCodec<QUrl> {
    static QUrl decode(const Json& value) {
        const auto text = JsonCodec<std::string>::decode(value);
        const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty())
            json::fail("expected an https address");
        return url;
    }
    static Json encode(const QUrl& value) { return value.toString(QUrl::FullyEncoded).toStdString(); }
};

Partner JsonCodec<Partner>::decode(const Json& value) {
    json::requireObject(value, "a partner");
    return Partner{json::required<std::string>(value, "id"),
                   json::required<std::string>(value, "name"),
                   json::required<Role>(value, "role"),
                   json::required<Kind>(value, "kind"),
                   json::required<QUrl>(value, "url"),
                   json::optional<double>(value, "priceFrom"),
                   json::optional<int>(value, "refundHours"),
                   json::optional<int>(value, "replaceHours"),
                   json::required<bool>(value, "recommended"),
                   json::required<bool>(value, "referral"),
                   json::optional<std::string>(value, "checked"),
                   json::optional<std::vector<std::string>>(value, "payments")};
}

Json JsonCodec<Partner>::encode(const Partner& value) {
    Json out{{"id", value.id},
             {"name", value.name},
             {"role", json::encode(value.role)},
             {"kind", json::encode(value.kind)},
             {"url", json::encode(value.url)},
             {"recommended", value.recommended},
             {"referral", value.referral}};
    json::putOptional(out, "priceFrom", value.priceFrom);
    json::putOptional(out, "refundHours", value.refundHours);
    json::putOptional(out, "replaceHours", value.replaceHours);
    json::putOptional(out, "checked", value.checked);
    json::putOptional(out, "payments", value.payments);
    return out;
}

namespace {

std::vector<std::string> rawValues(bool withRub) {
    std::vector<std::string> out;
    for (const auto method : PaymentMethods::all())
        if (withRub || method != PaymentMethod::rub) out.emplace_back(PaymentMethods::rawValue(method));
    return out;
}

}  // namespace

const std::vector<Partner>& PartnerCatalog::builtIn() {
    static const std::vector<Partner> partners{
        Partner{"iproyal", "IPRoyal", Role::bestValue, Kind::isp, QUrl("https://iproyal.com/?r=vorlane"), 2.7,
                std::nullopt, std::nullopt, true, true, "2026-11-09", rawValues(false)},
        Partner{"cyberyozh", "CyberYozh", Role::alternative, Kind::staticResidential,
                QUrl("https://cyberyozh.com/en/residential-proxies/?ref=vorlane"), 3.17, std::nullopt, std::nullopt,
                false, true, "2026-11-09", rawValues(true)},
        Partner{"coronium", "Coronium", Role::hardestToFlag, Kind::mobile,
                QUrl("https://www.coronium.io/sign-up?ref=vorlane"), 139.0, std::nullopt, std::nullopt, false, true,
                "2026-11-09", std::vector<std::string>{"crypto"}},
    };
    return partners;
}

}  // namespace vorlane
