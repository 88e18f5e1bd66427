#include "engine/protocol/EngineRequest.h"

namespace vorlane {

std::string_view EngineRequest::rawValue(Command command) {
    switch (command) {
        case Command::apply: return "apply";
        case Command::status: return "status";
        case Command::check: return "check";
        case Command::rules: return "rules";
    }
    return "status";
}

std::optional<EngineRequest::Command> EngineRequest::commandFromRawValue(std::string_view text) {
    for (const auto command : {Command::apply, Command::status, Command::check, Command::rules})
        if (rawValue(command) == text) return command;
    return std::nullopt;
}

std::string EngineRequest::encode() const { return json::encodeText(*this); }

EngineRequest EngineRequest::decode(std::string_view document) { return json::decodeText<EngineRequest>(document); }

EngineRequest::Command JsonCodec<EngineRequest::Command>::decode(const Json& value) {
    const auto command = EngineRequest::commandFromRawValue(JsonCodec<std::string>::decode(value));
    if (!command) json::fail("unknown command");
    return *command;
}

EngineRequest JsonCodec<EngineRequest>::decode(const Json& value) {
    json::requireObject(value, "a request");
    return EngineRequest{json::required<EngineRequest::Command>(value, "command"),
                         json::optional<EngineState>(value, "state"), json::optional<Uuid>(value, "proxyID"),
                         json::optional<bool>(value, "lookup")};
}

Json JsonCodec<EngineRequest>::encode(const EngineRequest& value) {
    Json out{{"command", json::encode(value.command)}};
    json::putOptional(out, "state", value.state);
    json::putOptional(out, "proxyID", value.proxyID);
    json::putOptional(out, "lookup", value.lookup);
    return out;
}

}  // namespace vorlane
