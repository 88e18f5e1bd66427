#include "engine/model/ServiceCatalog.h"

#include <sstream>

namespace vorlane::ServiceCatalog {
namespace {

// "US CN HK" -> {"US", "CN", "HK"}
std::vector<std::string> codes(const char* list) {
    std::vector<std::string> out;
    std::istringstream stream(list);
    for (std::string code; stream >> code;) out.push_back(code);
    return out;
}

struct Row {
    const char* id;
    const char* name;
    ServiceInfo::Kind kind;
    std::vector<std::string> apps;
    std::vector<std::string> domains;
    const char* notServed;
    const char* limited;  // nullptr: absent
    bool bansProxies;
    bool homeCountry;
    const char* traceHost;  // nullptr: not traced
    const char* source;
    const char* checked;
};

ServiceInfo make(const Row& row) {
    ServiceInfo info;
    info.id = row.id;
    info.name = row.name;
    info.kind = row.kind;
    info.apps = row.apps;
    info.domains = row.domains;
    info.notServed = codes(row.notServed);
    if (row.limited) info.limited = codes(row.limited);
    info.bansProxies = row.bansProxies;
    info.homeCountry = row.homeCountry;
    if (row.traceHost) info.traceHost = row.traceHost;
    info.source = row.source;
    info.checked = row.checked;
    return info;
}

std::vector<ServiceInfo> buildTable() {
    using K = ServiceInfo::Kind;
    const Row rows[] = {
        {"bybit", "Bybit", K::exchange, {}, {"bybit.com"}, "US CN HK SG CA KP CU IR UZ SD SY SC", "UA AE GB", false,
         true, nullptr, "https://www.bybit.com/app/terms-service/information", "2026-11-09"},
        {"binance", "Binance", K::exchange, {"Binance"}, {"binance.com"},
         "US CA NL CU IR KP AT BE BG HR CY CZ DK EE FI FR DE GR HU IE IT LV LT LU MT PL PT RO SK SI ES SE", "UA GB",
         false, true, nullptr,
         "https://www.reuters.com/technology/binance-exits-netherlands-after-failing-obtain-regulatory-license-2023-06-26/",
         "2026-11-09"},
        {"okx", "OKX", K::exchange, {"OKX"}, {"okx.com"}, "AF CA CU HK IR IN JP MY NP KP SY UZ US", nullptr, false, true,
         "www.okx.com", "https://www.okx.com/help/terms-of-service", "2026-07-08"},
        {"coinbase", "Coinbase", K::exchange, {}, {"coinbase.com"}, "RU BY IR KP CU SY CN AF", "IN", false, true,
         "www.coinbase.com", "https://www.coinbase.com/global", "2026-11-09"},
        {"kraken", "Kraken", K::exchange, {"Kraken Desktop"}, {"kraken.com"}, "AF BY CU CD IR IQ JP LY KP RU SD SS SY",
         nullptr, false, true, "www.kraken.com",
         "https://support.kraken.com/hc/en-us/articles/360001368823-Geographic-Restrictions-Can-I-use-Kraken-if-I-m-from-",
         "2026-11-04"},
        {"kucoin", "KuCoin", K::exchange, {}, {"kucoin.com"}, "US SG CN HK MY KZ UZ RU BY FR NL", nullptr, true, true,
         "www.kucoin.com", "https://www.kucoin.com/legal/terms-of-use", "2026-10-29"},
        {"bitget", "Bitget", K::exchange, {}, {"bitget.com"},
         "AT BY CA CU FR DE HK IR JP KZ MY KP RU SG SD US PR GU VI AS MP UM IQ LY YE AF CF CD GW HT LB SO SS TH AE",
         "UA", false, true, "www.bitget.com", "https://www.bitget.com/support/articles/360014944032-terms-of-use",
         "2026-11-09"},
        {"gate", "Gate", K::exchange, {}, {"gate.com", "gate.io"},
         "US CN SG CA FR DE HK MY MT CU IR KP SD ES NL GB MM VE UZ AT IN ID JP AR KH AE TH KR PH PK VN RU", nullptr,
         false, true, nullptr, "https://www.gate.com/legal/user-agreement", "2026-11-08"},
        {"mexc", "MEXC", K::exchange, {}, {"mexc.com"}, "KP CU SD SY IR CN ID SG VE US CA", nullptr, true, true,
         nullptr, "https://www.mexc.com/terms", "2023-08-22"},
        {"chatgpt", "ChatGPT", K::ai, {"ChatGPT"}, {"chatgpt.com", "openai.com"}, "RU CN HK IR BY KP CU SY VE", nullptr,
         false, false, "chatgpt.com", "https://help.openai.com/en/articles/7947663-chatgpt-supported-countries",
         "2026-11-08"},
        {"claude", "Claude", K::ai, {"Claude"}, {"claude.ai", "anthropic.com"}, "RU CN HK IR BY KP CU SY VE", nullptr,
         false, false, "claude.ai", "https://www.anthropic.com/supported-countries", "2026-11-08"},
        // Gemini lives on one host of its company's larger domain: only that host and hosts below
        // it are Gemini.
        {"gemini", "Gemini", K::ai, {}, {"gemini.google.com"}, "RU IR BY KP CU SY CN", nullptr, false, false, nullptr,
         "https://support.google.com/gemini/answer/13575153", "2026-11-08"},
        {"perplexity", "Perplexity", K::ai, {"Perplexity"}, {"perplexity.ai"}, "CU IR KP", "UA", false, false,
         "www.perplexity.ai", "https://www.perplexity.ai/hub/legal/terms-of-service", "2026-11-09"},
        {"grok", "Grok", K::ai, {}, {"grok.com"}, "CU IR KP", "UA CN RU BY MO AF IQ LB LY MM VE YE ZW CG CD", false,
         false, "grok.com", "https://x.ai/legal/terms-of-service", "2026-11-09"},
        {"youtube", "YouTube Premium", K::streaming, {}, {"youtube.com"}, "RU CN IR KP CU SY MM AF", "KR", false, true,
         nullptr, "https://support.google.com/youtube/answer/6307365", "2026-11-09"},
        {"netflix", "Netflix", K::streaming, {}, {"netflix.com"}, "CN KP RU SY", "UA", false, true, nullptr,
         "https://help.netflix.com/en/node/14164", "2026-11-09"},
        {"wise", "Wise", K::finance, {}, {"wise.com"},
         "AF BY BI CF TD CG CD CU ER IR IQ KP LY MM SO SS RU SD SY YE VE", "UA BH BR HK IN IL MY TH US", false, true,
         nullptr, "https://wise.com/gb/legal/terms-of-use", "2026-11-09"},
        {"paypal", "PayPal", K::finance, {}, {"paypal.com"}, "RU IR KP CU SY AF PK", "IN CN GE AM", false, true, nullptr,
         "https://www.paypal.com/webapps/mpp/country-worldwide", "2026-11-09"},
        {"revolut", "Revolut", K::finance, {}, {"revolut.com"}, "RU BY IR KP CU SY CN HK TR IN RS UA CA ZA ID MY PH",
         "AE", false, true, nullptr, "https://www.revolut.com/legal/terms", "2026-11-09"},
    };
    std::vector<ServiceInfo> table;
    for (const auto& row : rows) table.push_back(make(row));
    return table;
}

bool matchesDomain(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

const std::vector<ServiceInfo>& builtIn() {
    static const std::vector<ServiceInfo> table = buildTable();
    return table;
}

std::vector<ServiceInfo> traced() {
    std::vector<ServiceInfo> out;
    for (const auto& service : builtIn())
        if (service.traceHost) out.push_back(service);
    return out;
}

std::optional<std::size_t> indexForHost(std::string_view host, const std::vector<ServiceInfo>& services) {
    for (std::size_t i = 0; i < services.size(); ++i)
        for (const auto& domain : services[i].domains)
            if (matchesDomain(host, domain)) return i;
    return std::nullopt;
}

std::optional<std::size_t> indexForApp(std::string_view name, const std::vector<ServiceInfo>& services) {
    for (std::size_t i = 0; i < services.size(); ++i) {
        for (const auto& app : services[i].apps)
            if (app == name) return i;
        if (services[i].name == name) return i;
    }
    return std::nullopt;
}

std::optional<ServiceInfo> serviceForHost(std::string_view host, const std::vector<ServiceInfo>& services) {
    const auto index = indexForHost(host, services);
    return index ? std::optional(services[*index]) : std::nullopt;
}

std::optional<ServiceInfo> serviceForApp(std::string_view name, const std::vector<ServiceInfo>& services) {
    const auto index = indexForApp(name, services);
    return index ? std::optional(services[*index]) : std::nullopt;
}

}  // namespace vorlane::ServiceCatalog
