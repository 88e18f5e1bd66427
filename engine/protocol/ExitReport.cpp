#include "engine/protocol/ExitReport.h"

#include <algorithm>


namespace vorlane {
namespace {

constexpr ExitReport::Network kNetworks[] = {ExitReport::Network::residential, ExitReport::Network::mobile,
                                             ExitReport::Network::business, ExitReport::Network::hosting,
                                             ExitReport::Network::unknown};

// A field read on its own: anything that does not decode is absent.
template <class T>
std::optional<T> lenient(const Json& object, const char* key) {
    try {
        return json::optional<T>(object, key);
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

}  // namespace

std::string_view ExitReport::rawValue(Network network) {
    switch (network) {
        case Network::residential: return "residential";
        case Network::mobile: return "mobile";
        case Network::business: return "business";
        case Network::hosting: return "hosting";
        case Network::unknown: return "unknown";
    }
    return "unknown";
}

std::optional<ExitReport::Network> ExitReport::networkFromRawValue(std::string_view text) {
    for (const auto network : kNetworks)
        if (rawValue(network) == text) return network;
    return std::nullopt;
}

std::vector<std::string> ExitReport::sourceCountries() const {
    std::vector<std::string> countries;
    for (const auto& source : sources)
        if (source.country) countries.push_back(*source.country);
    std::sort(countries.begin(), countries.end());
    countries.erase(std::unique(countries.begin(), countries.end()), countries.end());
    return countries;
}

std::optional<Date> ExitReport::numberDate(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    return Date{value.get<double>()};
}

ExitReport ExitReport::decode(const Json& value, const DateReader& readDate) {
    json::requireObject(value, "an exit report");
    ExitReport report;
    report.ip = json::required<std::string>(value, "ip");
    if (const auto network = lenient<std::string>(value, "network"))
        report.network = networkFromRawValue(*network).value_or(Network::unknown);
    report.listed = lenient<std::vector<std::string>>(value, "listed").value_or(std::vector<std::string>{});
    report.country = lenient<std::string>(value, "country");
    report.region = lenient<std::string>(value, "region");
    report.city = lenient<std::string>(value, "city");
    report.timezone = lenient<std::string>(value, "timezone");
    report.asn = lenient<std::string>(value, "asn");
    report.org = lenient<std::string>(value, "org");
    report.fraudScore = lenient<std::int64_t>(value, "fraudScore");
    report.sources = lenient<std::vector<Source>>(value, "sources").value_or(std::vector<Source>{});
    if (const auto it = value.find("checkedAt"); it != value.end() && !it->is_null())
        report.checkedAt = readDate(*it);
    report.seen = lenient<std::vector<ServiceSeen>>(value, "seen");
    report.limited = lenient<std::vector<std::string>>(value, "limited");
    if (report.limited && report.limited->empty()) report.limited.reset();
    return report;
}

Json JsonCodec<ExitReport>::encode(const ExitReport& value) {
    Json out{{"ip", value.ip},
             {"network", std::string(ExitReport::rawValue(value.network))},
             {"listed", json::encode(value.listed)},
             {"sources", json::encode(value.sources)}};
    json::putOptional(out, "country", value.country);
    json::putOptional(out, "region", value.region);
    json::putOptional(out, "city", value.city);
    json::putOptional(out, "timezone", value.timezone);
    json::putOptional(out, "asn", value.asn);
    json::putOptional(out, "org", value.org);
    json::putOptional(out, "fraudScore", value.fraudScore);
    json::putOptional(out, "checkedAt", value.checkedAt);
    json::putOptional(out, "seen", value.seen);
    json::putOptional(out, "limited", value.limited);
    return out;
}

ExitReport::Source JsonCodec<ExitReport::Source>::decode(const Json& value) {
    json::requireObject(value, "an address database verdict");
    return ExitReport::Source{json::required<std::string>(value, "name"), json::optional<std::string>(value, "country"),
                              json::optional<std::string>(value, "city")};
}

Json JsonCodec<ExitReport::Source>::encode(const ExitReport::Source& value) {
    Json out{{"name", value.name}};
    json::putOptional(out, "country", value.country);
    json::putOptional(out, "city", value.city);
    return out;
}

}  // namespace vorlane
