#pragma once
// The extension's answer to one provider message: an error or its status. An error travels as
// its English text (what older apps show) and, where it has one, as a code with the texts that
// fill it, which the app turns into its own wording.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/model/RoutingProfile.h"
#include "engine/model/RuleError.h"

#include "engine/protocol/EngineStatus.h"
#include "engine/support/Json.h"

namespace vorlane {

struct EngineReply {
    EngineReply() = default;
    explicit EngineReply(std::optional<std::string> error_, std::optional<EngineStatus> status_ = {})
        : error(std::move(error_)), status(std::move(status_)) {}

    // The reply to a request that failed with `failure`: its text, code and arguments.
    static EngineReply failed(const RuleError& failure, std::optional<EngineStatus> status_ = {}) {
        EngineReply reply(failure.message(), std::move(status_));
        if (!failure.code().empty()) {
            reply.errorCode = failure.code();
            if (!failure.arguments().empty()) reply.errorArguments = failure.arguments();
        }
        return reply;
    }

    std::optional<std::string> error;
    std::optional<EngineStatus> status;
    std::optional<std::string> errorCode;
    std::optional<std::vector<std::string>> errorArguments;
    // The reply to "rules": the applied routing profile (never the passwords).
    std::optional<RoutingProfile> rules;

    // The compact JSON text of the reply.
    std::string encode() const;
    // Throws json::DecodeError for any malformed or refused document; never a partial reply.
    static EngineReply decode(std::string_view document);
};

template <>
struct JsonCodec<EngineReply> {
    static EngineReply decode(const Json& value) {
        json::requireObject(value, "a reply");
        EngineReply reply{json::optional<std::string>(value, "error"), json::optional<EngineStatus>(value, "status")};
        reply.errorCode = json::optional<std::string>(value, "errorCode");
        reply.errorArguments = json::optional<std::vector<std::string>>(value, "errorArguments");
        reply.rules = json::optional<RoutingProfile>(value, "rules");
        return reply;
    }
    static Json encode(const EngineReply& value) {
        Json out = Json::object();
        json::putOptional(out, "error", value.error);
        json::putOptional(out, "status", value.status);
        json::putOptional(out, "errorCode", value.errorCode);
        json::putOptional(out, "errorArguments", value.errorArguments);
        json::putOptional(out, "rules", value.rules);
        return out;
    }
};

inline std::string EngineReply::encode() const { return json::encodeText(*this); }
inline EngineReply EngineReply::decode(std::string_view document) { return json::decodeText<EngineReply>(document); }

}  // namespace vorlane
