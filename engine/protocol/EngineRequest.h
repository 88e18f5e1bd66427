#pragma once
// The one document the app sends per provider message.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "engine/model/EngineState.h"
#include "engine/support/Json.h"
#include "engine/support/Uuid.h"

namespace vorlane {

struct EngineRequest {
    // "rules" asks for the applied routing profile (without passwords), for vorlanectl; an
    // older extension answers it "unknown command".
    enum class Command { apply, status, check, rules };

    // The largest provider message the extension reads; a longer one is answered like an
    // undecodable one.
    static constexpr std::size_t kMaxMessageBytes = 1'048'576;

    static std::string_view rawValue(Command command);
    // Exact, case-sensitive.
    static std::optional<Command> commandFromRawValue(std::string_view text);

    EngineRequest() = default;
    // Memberwise, optional fields absent unless given.
    explicit EngineRequest(Command command_, std::optional<EngineState> state_ = {}, std::optional<Uuid> proxyID_ = {},
                           std::optional<bool> lookup_ = {})
        : command(command_), state(std::move(state_)), proxyID(proxyID_), lookup(lookup_) {}

    Command command = Command::status;
    std::optional<EngineState> state;  // "apply"
    std::optional<Uuid> proxyID;       // "check"
    std::optional<bool> lookup;        // "check": whether an exit lookup follows the probe

    // How the extension reads `lookup`: absent means yes.
    bool wantsLookup() const { return lookup.value_or(true); }

    // The compact JSON text of the request.
    std::string encode() const;
    // Throws json::DecodeError for any malformed or refused document; never a partial request.
    static EngineRequest decode(std::string_view document);
};

template <>
struct JsonCodec<EngineRequest::Command> {
    static EngineRequest::Command decode(const Json& value);
    static Json encode(EngineRequest::Command value) { return std::string(EngineRequest::rawValue(value)); }
};

template <>
struct JsonCodec<EngineRequest> {
    static EngineRequest decode(const Json& value);
    static Json encode(const EngineRequest& value);
};

}  // namespace vorlane
