#pragma once
// The small human-readable snapshot "status.json" of what the engine reports.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/support/Date.h"
#include "engine/support/Json.h"

namespace vorlane {

struct Diagnostics {
    struct Route {
        std::string name;
        std::string mode;
        std::optional<std::string> proxy;
        std::string status;
        std::optional<std::string> detail;
        std::optional<std::int32_t> pid;
        std::optional<bool> launchedByVorlane;
        std::optional<bool> gatewayListening;
        std::optional<std::string> lastError;
        std::optional<Date> lastErrorAt;

        friend bool operator==(const Route&, const Route&) = default;
    };
    struct Proxy {
        std::string name;
        std::string state;
        std::optional<std::string> ip;
        std::optional<std::int64_t> latencyMs;
        std::optional<std::string> error;
        std::optional<Date> checkedAt;

        friend bool operator==(const Proxy&, const Proxy&) = default;
    };

    std::string engine;
    std::optional<std::int64_t> engineVersion;
    std::optional<std::int64_t> activeConnections;
    std::vector<Route> routes;
    std::vector<Proxy> proxies;

    // Pretty-printed, keys sorted, dates as ISO-8601 texts, absent members left out.
    std::string encode() const;

    friend bool operator==(const Diagnostics&, const Diagnostics&) = default;
};

}  // namespace vorlane
