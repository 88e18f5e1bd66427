// Any bytes as a DNS query: no crash, no read outside the message, and every reply (a
// placeholder answer, or a refusal) is a well-formed response that echoes the query's
// identifier; a refusal is never longer than the query.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/traffic/DNSRefusal.h"
#include "engine/traffic/ProxyDNS.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto refusal = vorlane::dnsRefusal({data, size})) {
        if (refusal->size() < 12 || refusal->size() > size || (*refusal)[0] != data[0] || (*refusal)[1] != data[1] ||
            (*refusal)[3] != 0x85)
            std::abort();
    }
    static vorlane::ProxyDNS dns(64);  // small, so the ring wraps often
    const auto reply = dns.answer({data, size});
    if (!reply) return 0;
    if (reply->size() < 12 || (*reply)[0] != data[0] || (*reply)[1] != data[1] || !((*reply)[2] & 0x80)) std::abort();
    const auto answers = (*reply)[7];
    if (answers == 1) {
        const std::string address = std::to_string((*reply)[reply->size() - 4]) + "." +
                                    std::to_string((*reply)[reply->size() - 3]) + "." +
                                    std::to_string((*reply)[reply->size() - 2]) + "." +
                                    std::to_string((*reply)[reply->size() - 1]);
        if (!dns.domain(address)) std::abort();
    }
    return 0;
}
