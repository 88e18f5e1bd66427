#pragma once
// The extension's answer to one provider message: an error text or its status.
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "engine/protocol/EngineStatus.h"
#include "engine/support/Json.h"

namespace vorlane {

struct EngineReply {
    EngineReply() = default;
    explicit EngineReply(std::optional<std::string> error_, std::optional<EngineStatus> status_ = {})
        : error(std::move(error_)), status(std::move(status_)) {}

    std::optional<std::string> error;
    std::optional<EngineStatus> status;

    // The compact JSON text of the reply.
    std::string encode() const;
    // Throws json::DecodeError for any malformed or refused document; never a partial reply.
    static EngineReply decode(std::string_view document);
};

template <>
struct JsonCodec<EngineReply> {
    static EngineReply decode(const Json& value) {
        json::requireObject(value, "a reply");
        return EngineReply{json::optional<std::string>(value, "error"), json::optional<EngineStatus>(value, "status")};
    }
    static Json encode(const EngineReply& value) {
        Json out = Json::object();
        json::putOptional(out, "error", value.error);
        json::putOptional(out, "status", value.status);
        return out;
    }
};

inline std::string EngineReply::encode() const { return json::encodeText(*this); }
inline EngineReply EngineReply::decode(std::string_view document) { return json::decodeText<EngineReply>(document); }

}  // namespace vorlane
