#pragma once
#include <optional>
#include <string>

#include "engine/support/Json.h"

namespace vorlane {

// What one online service saw of a proxy's exit: the address and country it reported, or why it
// reported none ("HTTP " and a status, "timeout", "unreachable").
struct ServiceSeen {
    std::string service;  // the service's catalogue id
    std::optional<std::string> ip;
    std::optional<std::string> country;
    std::optional<std::string> error;

    friend bool operator==(const ServiceSeen&, const ServiceSeen&) = default;
};

// Strict: "service" must be text; the others missing, null or text.
template <>
struct JsonCodec<ServiceSeen> {
    static ServiceSeen decode(const Json& value) {
        json::requireObject(value, "a service sighting");
        return ServiceSeen{json::required<std::string>(value, "service"), json::optional<std::string>(value, "ip"),
                           json::optional<std::string>(value, "country"),
                           json::optional<std::string>(value, "error")};
    }
    static Json encode(const ServiceSeen& value) {
        Json out{{"service", value.service}};
        json::putOptional(out, "ip", value.ip);
        json::putOptional(out, "country", value.country);
        json::putOptional(out, "error", value.error);
        return out;
    }
};

}  // namespace vorlane
