#include "app/model/proxies/ExitScore.h"

#include <algorithm>

#include "app/services/LocaleNames.h"
#include "app/services/Texts.h"
#include "engine/model/ServiceCatalog.h"

namespace vorlane {
namespace {

using Level = ExitScore::Finding::Level;

constexpr int kFraudNotice = 75;
constexpr int kFraudWarning = 85;

bool listed(const ExitReport& report, const char* word) {
    return std::find(report.listed.begin(), report.listed.end(), word) != report.listed.end();
}

std::optional<std::string> nameIn(const std::string& id, const std::vector<ServiceInfo>& services) {
    for (const auto& service : services) {
        if (service.id == id) return service.name;
    }
    return std::nullopt;
}

// The "seen" finding: the services that place the exit in another country than the report.
std::optional<ExitScore::Finding> seenFinding(const ExitReport& report, const std::string& country,
                                              const std::vector<ServiceInfo>& catalogue) {
    std::vector<std::string> names;
    std::optional<std::string> firstElsewhere;
    for (const auto& entry : report.seen.value_or(std::vector<ServiceSeen>{})) {
        if (!entry.country || *entry.country == country) continue;
        if (!firstElsewhere) firstElsewhere = *entry.country;
        names.push_back(seenServiceName(entry.service, catalogue));
    }
    if (!firstElsewhere) return std::nullopt;
    const std::string place = countryName(*firstElsewhere);
    std::string title = names.size() == 1 ? localized("%@ sees %@", {names.front(), place})
                                          : localized("%@ see %@", {localizedList(names), place});
    return ExitScore::Finding{
        "seen", Level::warning, std::move(title),
        localized("The address databases say %@, but this service places the address elsewhere. It goes by its own data.",
                  {countryName(country)}),
        10};
}

}  // namespace

std::string seenServiceName(const std::string& id, const std::vector<ServiceInfo>& catalogue) {
    if (auto name = nameIn(id, catalogue)) return *name;
    if (auto name = nameIn(id, ServiceCatalog::builtIn())) return *name;
    return id;
}

ExitScore ExitScore::compute(const ExitReport& report, const std::optional<std::string>& verifiedCountry,
                             const std::vector<ServiceInfo>& services, const std::vector<ServiceInfo>& catalogue) {
    ExitScore score;
    auto& found = score.findings;
    if (report.country && verifiedCountry && *report.country != *verifiedCountry) {
        const std::string verified = countryName(*verifiedCountry);
        found.push_back({"kyc", Level::problem, localized("Not the country you verified in"),
                         localized("You verified in %@, this address is in %@. Exchanges compare the two and may ask you to verify again. Pick a proxy in %@.",
                                   {verified, countryName(*report.country), verified}),
                         0});
    }
    if (report.country) {
        std::vector<std::string> closed;
        for (const auto& service : services) {
            if (std::find(service.notServed.begin(), service.notServed.end(), *report.country) != service.notServed.end()) {
                closed.push_back(service.name);
            }
        }
        if (!closed.empty()) {
            const std::string place = countryName(*report.country);
            found.push_back({"closed", Level::problem, localized("%@ doesn’t work in %@", {localizedList(closed), place}),
                             localized("The service lists %@ among the countries it doesn’t serve. An account used from there can be limited or closed.",
                                       {place}),
                             0});
        }
    }
    if (listed(report, "tor")) {
        found.push_back({"tor", Level::problem, localized("Tor exit"),
                         localized("Almost every service blocks Tor or asks for extra checks."), 45});
    }
    if (listed(report, "abuse")) {
        found.push_back({"abuse", Level::warning, localized("Seen in abuse reports"),
                         localized("Someone sent spam or attacks from this address or its neighbours. Ask the seller for a replacement."),
                         20});
    }
    if (report.network == ExitReport::Network::hosting) {
        found.push_back({"hosting", Level::warning, localized("Data-center address"),
                         localized("Services can tell it isn’t a home connection, and some ask for an extra check. It isn’t a ban: many accounts work from such addresses. A wrong country or a blacklist matters more. If the seller promised a home (ISP) address, ask for a replacement within 24 hours."),
                         25});
    }
    if (report.network == ExitReport::Network::unknown) {
        found.push_back({"network", Level::info, localized("Network type unknown"),
                         localized("The databases don’t agree what kind of network this is."), 5});
    }
    if (listed(report, "vpn")) {
        found.push_back({"vpn", Level::warning, localized("Listed as a VPN"),
                         localized("Some databases know this address belongs to a VPN service."), 15});
    }
    if (listed(report, "proxy")) {
        found.push_back({"proxy", Level::notice, localized("Listed as a proxy"),
                         localized("Some databases saw proxy traffic from this address. Common for bought proxies; most services only look closer."),
                         12});
    }
    if (const auto countries = report.sourceCountries(); countries.size() >= 2) {
        std::string names;
        for (const auto& code : countries) {
            if (!names.empty()) names += " · ";
            names += countryName(code);
        }
        found.push_back({"geo", Level::notice, localized("Databases disagree on the country"), names, 10});
    }
    if (report.country) {
        if (auto seen = seenFinding(report, *report.country, catalogue)) found.push_back(std::move(*seen));
    }
    if (report.fraudScore && *report.fraudScore >= kFraudNotice) {
        const bool high = *report.fraudScore >= kFraudWarning;
        found.push_back({"fraud", high ? Level::warning : Level::notice,
                         localized("Fraud score %lld of 100", {*report.fraudScore}),
                         localized("IPQualityScore rates this address as risky. Above 85 many services block."),
                         high ? 15 : 8});
    }
    int penalties = 0;
    for (const auto& finding : found) penalties += finding.penalty;
    score.value = std::max(0, 100 - penalties);
    std::stable_sort(found.begin(), found.end(),
                     [](const Finding& a, const Finding& b) { return static_cast<int>(a.level) > static_cast<int>(b.level); });
    return score;
}

ExitScore::Grade ExitScore::gradeOf(int value) {
    if (value > 84) return Grade::clean;
    if (value > 64) return Grade::good;
    if (value > 44) return Grade::noticeable;
    return Grade::risky;
}

std::string ExitScore::summary() const {
    const bool wrongCountry = std::any_of(findings.begin(), findings.end(),
                                          [](const Finding& f) { return f.id == "kyc" || f.id == "closed"; });
    if (wrongCountry && value > 64) return localized("A good address, but the wrong country");
    if (std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.level == Level::problem; })) {
        return localized("Fix this before using it");
    }
    if (value > 84) return localized("Looks like an ordinary home connection");
    if (value > 64) return localized("Fine for most services");
    if (value > 44) return localized("Noticeable, but usable");
    return localized("Services will likely treat it as suspicious");
}

}  // namespace vorlane
