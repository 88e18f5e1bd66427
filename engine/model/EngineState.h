#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/model/FlowDecision.h"
#include "engine/model/RoutingProfile.h"

namespace vorlane {

// Everything the extension needs to route: the profile and the proxies' passwords, keyed by
// the proxy's identifier as upper-case text. Flows are planned through RuleIndex, built once
// from a state.
struct EngineState {
    RoutingProfile profile;
    std::map<std::string, std::string> secrets;

    // The settings of a proxy with its password and checked, or why it cannot be used
    // (defined in RuleDecisions.cpp).
    SettingsOutcome proxySettings(const std::optional<Uuid>& proxyID) const;

    // --- fingerprints (StateDigest.cpp) ------------------------------------------------------
    // The state's canonical JSON (json::canonical): the text both digests are taken over, and
    // a JSON document of its own that decodes to an equal state (the extension stores it).
    std::string canonicalJson() const;
    // Lower-case hexadecimal SHA-256 of the state's canonical JSON. It tells states apart inside
    // one process; it must not leave it, since a password could be guessed from it offline.
    std::string digest() const;
    // The same canonical JSON under HMAC-SHA256 with `key`: what the extension reports of the
    // state it routes by. Without the key (held only in the extension's memory) nothing can be
    // checked against it, a guessed password included.
    std::string digest(std::string_view key) const;
    // digest(key) of the state whose canonical JSON is `canonical`, without encoding it again.
    static std::string keyedDigest(std::string_view canonical, std::string_view key);
    // Everything that decides where one rule's traffic goes (a site rule, a group or an app
    // rule), or absent when the id names no rule. Compared only inside one process.
    std::optional<std::string> ruleSignature(const Uuid& id) const;
    // The signature of every rule identifier of the state in one pass: equal, identifier by
    // identifier, to ruleSignature.
    std::unordered_map<Uuid, std::string> ruleSignatures() const;
    std::vector<std::string> proxyIdentity(const std::optional<Uuid>& proxyID) const;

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
