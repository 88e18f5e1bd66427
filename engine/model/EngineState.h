#pragma once
#include <map>
#include <string>

#include "engine/model/RoutingProfile.h"

namespace vorlane {

// Everything the extension needs to route: the profile and the proxies' passwords, keyed by
// the proxy's identifier as upper-case text.
struct EngineState {
    RoutingProfile profile;
    std::map<std::string, std::string> secrets;

    friend bool operator==(const EngineState&, const EngineState&) = default;
};

template <>
struct JsonCodec<EngineState> {
    static EngineState decode(const Json& value) {
        json::requireObject(value, "an engine state");
        return EngineState{json::required<RoutingProfile>(value, "profile"),
                           json::required<std::map<std::string, std::string>>(value, "secrets")};
    }
    static Json encode(const EngineState& value) {
        return Json{{"profile", json::encode(value.profile)}, {"secrets", json::encode(value.secrets)}};
    }
};

}  // namespace vorlane
