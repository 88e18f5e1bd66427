// Any bytes as the reply to the direct resolver's query: no crash and no read outside the
// reply; whatever is accepted echoes the query's identifier and holds no placeholder address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/traffic/DirectResolver.h"
#include "engine/traffic/ProxyDNS.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vorlane::Bytes query = *vorlane::DirectResolver::buildQuery("shop.sample.test", 0x1234);
    const vorlane::Bytes reply(data, data + size);
    const auto answer = vorlane::DirectResolver::parseAnswer(reply, query);
    if (answer) {
        if (size < 12 || reply[0] != 0x12 || reply[1] != 0x34) std::abort();
        for (const auto& address : answer->addresses) {
            if (vorlane::ProxyDNS::isPlaceholder(address)) std::abort();
        }
    }
    if (size >= 2) (void)vorlane::DirectResolver::skipName(data[0] % size, reply);
    return 0;
}
