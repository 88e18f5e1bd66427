#pragma once
// What is known of the public address through which a proxy's traffic leaves.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/protocol/ServiceSeen.h"
#include "engine/support/Date.h"
#include "engine/support/Json.h"

namespace vorlane {

struct ExitReport {
    enum class Network { residential, mobile, business, hosting, unknown };

    static std::string_view rawValue(Network network);
    // Exact, case-sensitive.
    static std::optional<Network> networkFromRawValue(std::string_view text);

    // One address database's verdict.
    struct Source {
        std::string name;
        std::optional<std::string> country;
        std::optional<std::string> city;

        friend bool operator==(const Source&, const Source&) = default;
    };

    std::string ip;
    Network network = Network::unknown;
    std::vector<std::string> listed;  // categories such as "tor", "vpn", "proxy", "abuse"
    std::optional<std::string> country;
    std::optional<std::string> region;
    std::optional<std::string> city;
    std::optional<std::string> timezone;
    std::optional<std::string> asn;  // text, never a JSON number
    std::optional<std::string> org;
    std::optional<std::int64_t> fraudScore;
    std::vector<Source> sources;
    std::optional<Date> checkedAt;
    std::optional<std::vector<ServiceSeen>> seen;
    std::optional<std::vector<std::string>> limited;  // never empty once decoded

    // The distinct countries the sources name, sorted by byte order.
    std::vector<std::string> sourceCountries() const;

    friend bool operator==(const ExitReport&, const ExitReport&) = default;

    // How "checkedAt" is read; nothing leaves it absent.
    using DateReader = std::function<std::optional<Date>(const Json&)>;
    // The stored and exchanged form: a number of seconds since 2001-01-01. (The check service
    // writes internet date-times: ExitLookup::decodeDate.)
    static std::optional<Date> numberDate(const Json& value);

    // Lenient: fails only when the value is not an object or "ip" is not text. Every other
    // field that cannot be read takes its fallback (unknown network, empty lists, absent).
    static ExitReport decode(const Json& value, const DateReader& readDate);
};

// The stored and exchanged form (dates as numbers).
template <>
struct JsonCodec<ExitReport> {
    static ExitReport decode(const Json& value) { return ExitReport::decode(value, &ExitReport::numberDate); }
    static Json encode(const ExitReport& value);
};

template <>
struct JsonCodec<ExitReport::Source> {
    static ExitReport::Source decode(const Json& value);
    static Json encode(const ExitReport::Source& value);
};

}  // namespace vorlane
