#include "engine/protocol/EngineStatus.h"

namespace vorlane {

EngineStatus JsonCodec<EngineStatus>::decode(const Json& value) {
    json::requireObject(value, "an engine status");
    EngineStatus status(json::required<std::int64_t>(value, "version"),
                        json::required<std::vector<RouteStatus>>(value, "routes"),
                        json::required<std::vector<ProxyHealth>>(value, "proxies"),
                        json::required<std::int64_t>(value, "activeConnections"));
    status.bypassAvailable = json::optional<bool>(value, "bypassAvailable");
    status.bypassError = json::optional<std::string>(value, "bypassError");
    status.stateDigest = json::optional<std::string>(value, "stateDigest");
    status.activity = json::optional<std::vector<RouteActivity>>(value, "activity");
    status.incidents = json::optional<std::vector<Incident>>(value, "incidents");
    status.startedAt = json::optional<Date>(value, "startedAt");
    status.build = json::optional<std::string>(value, "build");
    status.diverting = json::optional<bool>(value, "diverting");
    status.divertMissing = json::optional<std::vector<std::string>>(value, "divertMissing");
    status.pinningErrors = json::optional<std::vector<std::string>>(value, "pinningErrors");
    status.pinning = json::optional<PinningReport>(value, "pinning");
    status.otherUsers = json::optional<std::int64_t>(value, "otherUsers");
    return status;
}

Json JsonCodec<EngineStatus>::encode(const EngineStatus& value) {
    Json out{{"version", value.version},
             {"routes", json::encode(value.routes)},
             {"proxies", json::encode(value.proxies)},
             {"activeConnections", value.activeConnections}};
    json::putOptional(out, "bypassAvailable", value.bypassAvailable);
    json::putOptional(out, "bypassError", value.bypassError);
    json::putOptional(out, "stateDigest", value.stateDigest);
    json::putOptional(out, "activity", value.activity);
    json::putOptional(out, "incidents", value.incidents);
    json::putOptional(out, "startedAt", value.startedAt);
    json::putOptional(out, "build", value.build);
    json::putOptional(out, "diverting", value.diverting);
    json::putOptional(out, "divertMissing", value.divertMissing);
    json::putOptional(out, "pinningErrors", value.pinningErrors);
    json::putOptional(out, "pinning", value.pinning);
    json::putOptional(out, "otherUsers", value.otherUsers);
    return out;
}

}  // namespace vorlane
