#pragma once
// The extension's complete report, sent with every successful reply.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/protocol/Incident.h"
#include "engine/protocol/PinningReport.h"
#include "engine/protocol/ProxyHealth.h"
#include "engine/protocol/RouteActivity.h"
#include "engine/protocol/RouteStatus.h"
#include "engine/support/Date.h"
#include "engine/support/Json.h"

namespace vorlane {

struct EngineStatus {
    // The protocol version, also stored with the system as "engineVersion".
    static constexpr std::int64_t kCurrentVersion = 10;

    EngineStatus() = default;
    // Memberwise in field order; the optional fields start absent and are set afterwards.
    EngineStatus(std::int64_t version_, std::vector<RouteStatus> routes_, std::vector<ProxyHealth> proxies_,
                 std::int64_t activeConnections_)
        : version(version_), routes(std::move(routes_)), proxies(std::move(proxies_)),
          activeConnections(activeConnections_) {}

    std::int64_t version = kCurrentVersion;
    std::vector<RouteStatus> routes;    // one per app rule, in profile order
    std::vector<ProxyHealth> proxies;   // one per proxy, in profile order
    std::int64_t activeConnections = 0;
    std::optional<bool> bypassAvailable;  // absent until the first around-VPN check finished
    std::optional<std::string> bypassError;
    std::optional<std::string> stateDigest;  // of the state the extension routes by
    // Absent from older extensions; the current one always sends both, possibly empty.
    std::optional<std::vector<RouteActivity>> activity;
    std::optional<std::vector<Incident>> incidents;
    std::optional<Date> startedAt;
    std::optional<std::string> build;
    // Whether the machine's traffic reaches the engine: its divert is in place, whole, as the
    // kernel holds it. Absent from older extensions; false from one that answers and checks but
    // routes nothing, and from one whose divert the kernel lost part of.
    std::optional<bool> diverting;
    // With `diverting` false from an extension whose divert was started: what of it the kernel
    // does not hold now (each piece named; the extension puts them back at its next tick).
    // Absent otherwise.
    std::optional<std::vector<std::string>> divertMissing;
    // What keeps pinned apps' processes from being told apart now or while the extension is
    // away (the kernel's programs not pinned, processes the kernel could not note). Absent from
    // older extensions; the current one always sends it, possibly empty.
    std::optional<std::vector<std::string>> pinningErrors;
    // The same facts for the app to word: whether the guard holds pinned apps while the
    // extension is away, and what the kernel programs could not write. Absent from older
    // extensions and from one that diverts nothing.
    std::optional<PinningReport> pinning;
    // In root's status: how many other users the extension routes by rules of their own (it
    // reports each user's own rules only). Absent from older extensions and for other users.
    std::optional<std::int64_t> otherUsers;

    friend bool operator==(const EngineStatus&, const EngineStatus&) = default;
};

template <>
struct JsonCodec<EngineStatus> {
    static EngineStatus decode(const Json& value);
    static Json encode(const EngineStatus& value);
};

}  // namespace vorlane
