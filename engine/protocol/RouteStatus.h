#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/support/Date.h"
#include "engine/support/Json.h"
#include "engine/support/Uuid.h"

namespace vorlane {

// The extension's word on one app rule.
struct RouteStatus {
    // How `lastError` begins while the extension cannot tell the app's processes apart: its
    // connections are then not routed by its rule.
    static constexpr std::string_view kUnidentifiedApp = "cannot identify the app's processes: ";

    RouteStatus() = default;
    // Memberwise, optional fields absent unless given.
    RouteStatus(Uuid id_, std::optional<std::string> lastError_ = {}, std::optional<Date> lastErrorAt_ = {},
                std::optional<bool> gatewayListening_ = {})
        : id(id_), lastError(std::move(lastError_)), lastErrorAt(lastErrorAt_), gatewayListening(gatewayListening_) {}

    Uuid id;  // the app rule's
    std::optional<std::string> lastError;  // the last failure recorded for its traffic or gateway
    std::optional<Date> lastErrorAt;
    std::optional<bool> gatewayListening;  // rules with a browser profile only

    // Whether the extension says it cannot tell the app's processes apart.
    bool unidentified() const { return lastError && lastError->starts_with(kUnidentifiedApp); }

    friend bool operator==(const RouteStatus&, const RouteStatus&) = default;
};

template <>
struct JsonCodec<RouteStatus> {
    static RouteStatus decode(const Json& value) {
        json::requireObject(value, "a route status");
        return RouteStatus{json::required<Uuid>(value, "id"), json::optional<std::string>(value, "lastError"),
                           json::optional<Date>(value, "lastErrorAt"),
                           json::optional<bool>(value, "gatewayListening")};
    }
    static Json encode(const RouteStatus& value) {
        Json out = Json::object();
        out["id"] = json::encode(value.id);
        json::putOptional(out, "lastError", value.lastError);
        json::putOptional(out, "lastErrorAt", value.lastErrorAt);
        json::putOptional(out, "gatewayListening", value.gatewayListening);
        return out;
    }
};

}  // namespace vorlane
