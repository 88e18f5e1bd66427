// Any bytes as a provider message, read both as a request and as a reply: no crash, and
// whatever decodes encodes to a document that decodes to the same records again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/protocol/EngineReply.h"
#include "engine/protocol/EngineRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    try {
        const auto request = vorlane::EngineRequest::decode(document);
        const auto again = vorlane::EngineRequest::decode(request.encode());
        if (again.command != request.command || again.state != request.state || again.proxyID != request.proxyID ||
            again.lookup != request.lookup)
            std::abort();
    } catch (const vorlane::json::DecodeError&) {
    }
    try {
        const auto reply = vorlane::EngineReply::decode(document);
        const auto again = vorlane::EngineReply::decode(reply.encode());
        if (again.error != reply.error || again.status != reply.status) std::abort();
    } catch (const vorlane::json::DecodeError&) {
    }
    return 0;
}
