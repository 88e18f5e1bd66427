#pragma once
// The rule engine's answers: plans for new flows and decisions for flows and gateway requests.
#include <optional>
#include <string>
#include <variant>

#include "engine/model/ProxySettings.h"
#include "engine/model/RoutingProfile.h"
#include "engine/model/UpstreamTarget.h"
#include "engine/support/Uuid.h"

namespace vorlane {

// `dns` is chosen by the engine itself for name-resolution traffic handed to the app decision.
enum class FlowKind { tcp, udp, dns };

// A refusal the engine returns (never throws): the text says why.
struct Refusal {
    std::string text;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};

struct FlowDecision {
    struct Reject {
        std::string text;
        friend bool operator==(const Reject&, const Reject&) = default;
    };
    struct Direct {
        std::optional<Uuid> routeID;  // absent when no app rule is involved
        friend bool operator==(const Direct&, const Direct&) = default;
    };
    struct Proxy {
        Uuid routeID;
        ProxySettings settings;
        friend bool operator==(const Proxy&, const Proxy&) = default;
    };
    struct Bypass {
        Uuid routeID;
        friend bool operator==(const Bypass&, const Bypass&) = default;
    };
    struct PlaceholderDNS {
        Uuid routeID;
        friend bool operator==(const PlaceholderDNS&, const PlaceholderDNS&) = default;
    };
    struct Passthrough {
        friend bool operator==(const Passthrough&, const Passthrough&) = default;
    };

    std::variant<Reject, Direct, Proxy, Bypass, PlaceholderDNS, Passthrough> value;

    friend bool operator==(const FlowDecision&, const FlowDecision&) = default;
};

struct FlowPlan {
    // The flow belongs to this site rule; `host` is the name or address to connect to.
    struct Site {
        SiteRule rule;
        std::string host;
        friend bool operator==(const Site&, const Site&) = default;
    };
    // Refuse this UDP flow so that the app falls back to TCP, where site rules apply.
    struct RefuseQUIC {
        std::optional<SiteRule> rule;
        friend bool operator==(const RefuseQUIC&, const RefuseQUIC&) = default;
    };
    struct App {
        FlowDecision decision;
        friend bool operator==(const App&, const App&) = default;
    };
    // Read the flow's first bytes to learn its site.
    struct Sniff {
        friend bool operator==(const Sniff&, const Sniff&) = default;
    };

    std::variant<Site, RefuseQUIC, App, Sniff> value;

    friend bool operator==(const FlowPlan&, const FlowPlan&) = default;
};

struct GatewayDecision {
    struct Blocked {
        std::string text;
        friend bool operator==(const Blocked&, const Blocked&) = default;
    };
    struct Proxy {
        ProxySettings settings;
        friend bool operator==(const Proxy&, const Proxy&) = default;
    };
    struct Direct {
        friend bool operator==(const Direct&, const Direct&) = default;
    };
    struct Bypass {
        friend bool operator==(const Bypass&, const Bypass&) = default;
    };

    std::variant<Blocked, Proxy, Direct, Bypass> value;

    friend bool operator==(const GatewayDecision&, const GatewayDecision&) = default;
};

struct SiteMatch {
    SiteRule rule;
    std::string host;
    friend bool operator==(const SiteMatch&, const SiteMatch&) = default;
};

using TargetOutcome = std::variant<UpstreamTarget, Refusal>;
using SettingsOutcome = std::variant<ProxySettings, Refusal>;

// The facts of a new flow that the provider hands the rule engine.
struct FlowFacts {
    FlowKind kind = FlowKind::tcp;
    std::optional<std::string> address;  // the remote endpoint's host text
    std::optional<std::uint16_t> port;   // absent when it could not be read as a number
    std::optional<std::string> hostName;  // the destination name when known
    bool addressIsPlaceholder = false;
    std::string signingID;
    std::optional<std::string> path;  // canonical executable path, when known
    // For a placeholder destination: the app route that alone was given the address.
    std::optional<Uuid> placeholderRoute;
    // The source could not tell whose flow this is at all (its socket was gone before it was
    // looked up): it may be a pinned app's.
    bool ownerUnknown = false;
};

// What the app decision is told of a flow beyond its program.
struct FlowOrigin {
    bool addressIsPlaceholder = false;
    std::optional<Uuid> placeholderRoute;
    bool ownerUnknown = false;
};

}  // namespace vorlane
