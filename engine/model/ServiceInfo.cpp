#include "engine/model/ServiceInfo.h"

namespace vorlane {

using Kind = ServiceInfo::Kind;

std::string_view ServiceInfo::rawValue(Kind kind) {
    switch (kind) {
        case Kind::exchange: return "exchange";
        case Kind::ai: return "ai";
        case Kind::streaming: return "streaming";
        case Kind::finance: return "finance";
    }
    return "exchange";
}

std::optional<Kind> ServiceInfo::kindFromRawValue(std::string_view text) {
    for (const auto kind : {Kind::exchange, Kind::ai, Kind::streaming, Kind::finance})
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

template <>
struct JsonCodec<Kind> {
    static Kind decode(const Json& value) {
        const auto kind = ServiceInfo::kindFromRawValue(JsonCodec<std::string>::decode(value));
        if (!kind) json::fail("unknown service kind");
        return *kind;
    }
    static Json encode(Kind value) { return std::string(ServiceInfo::rawValue(value)); }
};

ServiceInfo JsonCodec<ServiceInfo>::decode(const Json& value) {
    using Texts = std::vector<std::string>;
    json::requireObject(value, "a service");
    return ServiceInfo{json::required<std::string>(value, "id"),
                       json::required<std::string>(value, "name"),
                       json::required<Kind>(value, "kind"),
                       json::required<Texts>(value, "apps"),
                       json::required<Texts>(value, "domains"),
                       json::required<Texts>(value, "notServed"),
                       json::optional<Texts>(value, "limited"),
                       json::required<bool>(value, "bansProxies"),
                       json::required<bool>(value, "homeCountry"),
                       json::optional<std::string>(value, "traceHost"),
                       json::optional<std::string>(value, "source"),
                       json::optional<std::string>(value, "checked")};
}

Json JsonCodec<ServiceInfo>::encode(const ServiceInfo& value) {
    Json out{{"id", value.id},
             {"name", value.name},
             {"kind", json::encode(value.kind)},
             {"apps", json::encode(value.apps)},
             {"domains", json::encode(value.domains)},
             {"notServed", json::encode(value.notServed)},
             {"bansProxies", value.bansProxies},
             {"homeCountry", value.homeCountry}};
    json::putOptional(out, "limited", value.limited);
    json::putOptional(out, "traceHost", value.traceHost);
    json::putOptional(out, "source", value.source);
    json::putOptional(out, "checked", value.checked);
    return out;
}

}  // namespace vorlane
