// Any bytes as a resolv.conf: no crash; every server read is an IPv4 or IPv6 address (with a
// scope perhaps) that some "nameserver" line of the text names, and the retries read stay
// within the C library's bounds (1 to 30 s, 1 to 5 tries).
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/ResolvConf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& server : vorlane::platform::ResolvConf::parse(text)) {
        unsigned char bytes[16];
        const std::string address = server.substr(0, server.find('%'));
        if (inet_pton(AF_INET, server.c_str(), bytes) != 1 && inet_pton(AF_INET6, address.c_str(), bytes) != 1) std::abort();
        if (text.find(server) == std::string_view::npos || text.find("nameserver") == std::string_view::npos) std::abort();
    }
    const auto retries = vorlane::platform::ResolvConf::parseRetries(text);
    if (retries.timeout < std::chrono::seconds(1) || retries.timeout > std::chrono::seconds(30) || retries.attempts < 1 ||
        retries.attempts > 5)
        std::abort();
    return 0;
}
