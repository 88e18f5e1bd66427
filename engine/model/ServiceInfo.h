#pragma once
// An online service that restricts where, or through what, it may be used.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/support/Json.h"

namespace vorlane {

struct ServiceInfo {
    enum class Kind { exchange, ai, streaming, finance };

    static std::string_view rawValue(Kind kind);
    // Exact, case-sensitive.
    static std::optional<Kind> kindFromRawValue(std::string_view text);

    std::string id;    // stable, lower case in the built-in table; what ServiceSeen.service carries
    std::string name;  // display name
    Kind kind = Kind::exchange;
    std::vector<std::string> apps;       // desktop app names, without the bundle extension
    std::vector<std::string> domains;    // lower case, no leading dot
    std::vector<std::string> notServed;  // ISO 3166-1 alpha-2 codes
    std::optional<std::vector<std::string>> limited;  // codes where it works only with limits
    bool bansProxies = false;
    bool homeCountry = false;
    std::optional<std::string> traceHost;  // a host serving "/cdn-cgi/trace" over HTTPS
    std::optional<std::string> source;     // the published page that states the restrictions
    std::optional<std::string> checked;    // "YYYY-MM-DD"

    friend bool operator==(const ServiceInfo&, const ServiceInfo&) = default;
};

// Strict: the eight required members must be present with their JSON types; the optional ones
// missing, null or of their type.
template <>
struct JsonCodec<ServiceInfo> {
    static ServiceInfo decode(const Json& value);
    static Json encode(const ServiceInfo& value);
};

}  // namespace vorlane
