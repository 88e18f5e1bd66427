#include "app/model/proxies/ExitFacts.h"

#include <algorithm>

#include "app/model/proxies/ExitScore.h"
#include "app/services/LocaleNames.h"
#include "app/services/Texts.h"

namespace vorlane::ExitFacts {
namespace {

constexpr std::int64_t kFraudAmber = 75;
constexpr std::int64_t kFraudRed = 85;

Value plain(std::string text) { return {std::move(text), Value::Style::plain, Shade::primary}; }
Value mono(std::string text) { return {std::move(text), Value::Style::mono, Shade::primary}; }
Value tag(std::string text, Shade shade) { return {std::move(text), Value::Style::tag, shade}; }

Line listLine(const ExitReport& report, std::string title, const char* word, std::string help) {
    const bool found = std::find(report.listed.begin(), report.listed.end(), word) != report.listed.end();
    return {std::move(title), std::move(help),
            found ? tag(localized("Detected"), Shade::red) : tag(localized("Not detected"), Shade::accent)};
}

}  // namespace

std::vector<Line> address(const ExitReport& report, const std::optional<ProxyHealth>& health) {
    const bool timed = health && health->latency;
    return {
        {localized("IP address"), std::nullopt, mono(report.ip)},
        {localized("Latency"), std::nullopt, plain(timed ? localized("%lld ms", {*health->latency}) : "-")},
        {localized("Network"), ProxyText::networkDetail(report.network),
         tag(ProxyText::networkName(report.network), ProxyText::networkShade(report.network))},
        {localized("ASN"),
         localized("The number of the network the address belongs to. A real local provider (for example Telekom Srbija, AS8400) is better than a reseller registered in another country."),
         mono(report.asn.value_or("-"))},
        {localized("Operator"), std::nullopt, plain(report.org.value_or("-"))},
    };
}

std::vector<Line> security(const ExitReport& report) {
    std::vector<Line> lines{
        listLine(report, localized("VPN"), "vpn", localized("Some databases know this address belongs to a VPN service.")),
        listLine(report, localized("Proxy"), "proxy",
                 localized("Some databases saw proxy traffic from this address. Common for bought proxies; most services only look closer.")),
        listLine(report, localized("Tor"), "tor", localized("Almost every service blocks Tor or asks for extra checks.")),
        listLine(report, localized("Abuse reports"), "abuse",
                 localized("Someone sent spam or attacks from this address or its neighbours. Ask the seller for a replacement.")),
    };
    if (report.fraudScore) {
        const std::int64_t score = *report.fraudScore;
        const Shade shade = score >= kFraudRed ? Shade::red : score >= kFraudAmber ? Shade::amber : Shade::accent;
        lines.push_back({localized("Fraud score"),
                         localized("IPQualityScore rates the address from 0 to 100. Above 85 many services block."),
                         tag(std::to_string(score) + "/100", shade)});
    }
    return lines;
}

std::vector<Line> location(const ExitReport& report) {
    const bool agree = report.sourceCountries().size() < 2;
    return {
        {localized("Country"), std::nullopt, plain(report.country ? countryName(*report.country) : "-")},
        {localized("City"), std::nullopt, plain(report.city ? *report.city : report.region.value_or("-"))},
        {localized("Databases"),
         localized("Where each address database places the address. When they disagree, services may see another country."),
         agree ? tag(localized("Agree"), Shade::accent) : tag(localized("Disagree"), Shade::amber)},
    };
}

std::vector<Source> sources(const ExitReport& report) {
    std::vector<Source> out;
    for (const auto& source : report.sources) {
        std::string place;
        if (source.city) place = *source.city;
        if (source.country) place += (place.empty() ? "" : ", ") + countryName(*source.country);
        out.push_back({source.name, std::move(place), source.country != report.country});
    }
    return out;
}

std::vector<Line> seen(const ExitReport& report, const std::vector<ServiceInfo>& catalogue) {
    std::vector<Line> lines;
    for (const auto& entry : report.seen.value_or(std::vector<ServiceSeen>{})) {
        Value value = entry.country ? tag(countryName(*entry.country), entry.country == report.country ? Shade::accent : Shade::amber)
                                    : Value{localized("no answer"), Value::Style::muted, Shade::secondary};
        lines.push_back({seenServiceName(entry.service, catalogue), std::nullopt, std::move(value)});
    }
    return lines;
}

std::optional<std::string> limitedNotice(const ExitReport& report) {
    if (!report.limited) return std::nullopt;
    return localized("Some data isn't available yet: %@ reached its limit for now. Check later", {localizedList(*report.limited)});
}

std::optional<std::string> footer(const ExitReport& report, Date now) {
    if (!report.checkedAt) return std::nullopt;
    return localized("Checked %@. Databases disagree at times, and every service uses its own.",
                     {relativeDateText(*report.checkedAt, now)});
}

}  // namespace vorlane::ExitFacts
