#include "engine/protocol/ProxyHealth.h"

namespace vorlane {

std::string_view rawValue(ProxyCheck check) {
    switch (check) {
        case ProxyCheck::unknown: return "unknown";
        case ProxyCheck::checking: return "checking";
        case ProxyCheck::ok: return "ok";
        case ProxyCheck::failed: return "failed";
    }
    return "unknown";
}

std::optional<ProxyCheck> proxyCheckFromRawValue(std::string_view text) {
    for (const auto check : {ProxyCheck::unknown, ProxyCheck::checking, ProxyCheck::ok, ProxyCheck::failed})
        if (rawValue(check) == text) return check;
    return std::nullopt;
}

bool ProxyHealth::isBusy() const {
    if (busy == true) return true;
    return state == ProxyCheck::checking;
}

bool ProxyHealth::reportIsCurrent() const {
    return report && state == ProxyCheck::ok && ip && *ip == report->ip;
}

ProxyCheck JsonCodec<ProxyCheck>::decode(const Json& value) {
    const auto check = proxyCheckFromRawValue(JsonCodec<std::string>::decode(value));
    if (!check) json::fail("unknown proxy state");
    return *check;
}

ProxyHealth JsonCodec<ProxyHealth>::decode(const Json& value) {
    json::requireObject(value, "a proxy health");
    return ProxyHealth{json::required<Uuid>(value, "id"),
                       json::required<ProxyCheck>(value, "state"),
                       json::optional<std::string>(value, "ip"),
                       json::optional<std::int64_t>(value, "latency"),
                       json::optional<std::string>(value, "error"),
                       json::optional<Date>(value, "checkedAt"),
                       json::optional<ExitReport>(value, "report"),
                       json::optional<std::string>(value, "reportError"),
                       json::optional<bool>(value, "busy")};
}

Json JsonCodec<ProxyHealth>::encode(const ProxyHealth& value) {
    Json out{{"id", json::encode(value.id)}, {"state", json::encode(value.state)}};
    json::putOptional(out, "ip", value.ip);
    json::putOptional(out, "latency", value.latency);
    json::putOptional(out, "error", value.error);
    json::putOptional(out, "checkedAt", value.checkedAt);
    json::putOptional(out, "report", value.report);
    json::putOptional(out, "reportError", value.reportError);
    json::putOptional(out, "busy", value.busy);
    return out;
}

}  // namespace vorlane
