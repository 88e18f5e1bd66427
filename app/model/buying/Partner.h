#pragma once
// A partner proxy seller, the ways of paying one, and the sellers built into the app.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QLocale>
#include <QUrl>

#include "engine/support/Json.h"

namespace vorlane {

// A way of paying a seller; the order of `all()` is the order wherever every method is listed.
enum class PaymentMethod { crypto, usd, eur, rub, uah, cny, jpy, paypal, googlePay, alipay, upi, revolut };

namespace PaymentMethods {
const std::array<PaymentMethod, 12>& all();
std::string_view rawValue(PaymentMethod method);
// Exact, case-sensitive.
std::optional<PaymentMethod> fromRawValue(std::string_view text);
// What the interface shows: "Crypto" is looked up, the currency codes and brand names are not.
std::string title(PaymentMethod method);
// The method preset for a language: rub for ru, uah for uk, eur for de, fr and es, cny for zh,
// jpy for ja, usd for any other or none.
PaymentMethod preferredFor(const QLocale& locale);
// The preset for the interface language in use.
PaymentMethod preferred();
}  // namespace PaymentMethods

struct Partner {
    // The partner's place in the list.
    enum class Role { bestValue, hardestToFlag, alternative };
    // The kind of proxy address the partner sells.
    enum class Kind { isp, mobile, residential, staticResidential };

    static std::string_view rawValue(Role role);
    static std::optional<Role> roleFromRawValue(std::string_view text);  // exact
    static std::string_view rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(std::string_view text);  // exact
    // The words shown for a role, looked up: "Best value", "Hardest to flag", "Another option".
    static std::string roleTitle(Role role);

    std::string id;  // stable lower-case word; the record's identity
    std::string name;
    Role role = Role::alternative;
    Kind kind = Kind::isp;
    QUrl url;  // the seller's page the purchase sheet opens; https when decoded
    std::optional<double> priceFrom;  // lowest monthly price in US dollars
    std::optional<int> refundHours;
    std::optional<int> replaceHours;
    bool recommended = false;
    bool referral = false;                            // `url` is a referral link of the app's maker
    std::optional<std::string> checked;               // "YYYY-MM-DD", shown as it stands
    std::optional<std::vector<std::string>> payments;  // raw values; unknown ones never match

    // Without a payment list, every method but rub; with one, whether it holds the method.
    bool accepts(PaymentMethod method) const;

    friend bool operator==(const Partner&, const Partner&) = default;
};

// Strict, all or nothing: the seven required members with their types, the optional ones
// missing, null or of their type, role and kind among their raw values, whole hours, and a url
// that is an absolute https address with a host (a seller's page in any other scheme would be
// opened as it stands).
template <>
struct JsonCodec<Partner> {
    static Partner decode(const Json& value);
    static Json encode(const Partner& value);
};

namespace PartnerCatalog {
// The three sellers built into the app, made once.
const std::vector<Partner>& builtIn();
}  // namespace PartnerCatalog

}  // namespace vorlane
