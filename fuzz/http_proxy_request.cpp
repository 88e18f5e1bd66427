// Feeds arbitrary heads to the proxy request parser: it must refuse or accept without crashing,
// and an accepted plain request's forwarded head must end its lines only with CR LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/gateway/HTTPProxyRequest.h"
#include "engine/model/ProxyError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> head(data, data + size);
    try {
        const auto request = vorlane::HTTPProxyRequest::parse(head);
        const auto& forward = request.forwardHeader;
        for (std::size_t i = 0; i < forward.size(); ++i) {
            const bool cr = forward[i] == '\r';
            const bool lf = forward[i] == '\n';
            if (cr && (i + 1 >= forward.size() || forward[i + 1] != '\n')) std::abort();
            if (lf && (i == 0 || forward[i - 1] != '\r')) std::abort();
        }
        if (request.port == 0 || request.host.empty()) std::abort();
    } catch (const vorlane::ProxyError&) {
    }
    return 0;
}
