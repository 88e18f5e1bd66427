// Any bytes as one buffer received from the routing netlink: no crash and no read outside the
// buffer; every data message reaches the readers, and what they read is well-formed (interface
// names without NUL, addresses that are dotted IPv4 text).
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/Netlink.h"
#include "platform/linux/Rtnetlink.h"

using namespace vorlane::platform::netlink;

namespace {

void requireAddress(const std::string& text) {
    in_addr address{};
    if (!text.empty() && inet_pton(AF_INET, text.c_str(), &address) != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A received buffer is aligned; the fuzzer's copy of the input need not be.
    const std::vector<std::uint8_t> bytes(data, data + size);
    // The sequence number of the first message, so that its answer is read.
    std::uint32_t sequence = 0;
    if (size >= 12) std::memcpy(&sequence, bytes.data() + 8, sizeof sequence);
    readMessages(bytes, sequence, [](const nlmsghdr& message) {
        if (const auto link = readLink(message); link && link->name.find('\0') != std::string::npos) std::abort();
        if (const auto address = readAddress(message)) {
            if (address->address.empty()) std::abort();
            requireAddress(address->address);
        }
        if (const auto route = readRoute(message)) {
            requireAddress(route->destination);
            requireAddress(route->gateway);
        }
        if (const auto rule = readRule(message)) {
            requireAddress(rule->source);
            if (rule->outputInterface.find('\0') != std::string::npos) std::abort();
        }
    });
    return 0;
}
