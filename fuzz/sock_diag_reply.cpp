// Any bytes as one buffer received from the kernel's socket diagnostics: no crash and no read
// outside the buffer; an inode is read only from a whole answer record and is never 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/Netlink.h"
#include "platform/linux/SocketDiagnostics.h"

using namespace vorlane::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::uint32_t sequence = 0;
    if (size >= 12) std::memcpy(&sequence, bytes.data() + 8, sizeof sequence);
    netlink::readMessages(bytes, sequence, [](const nlmsghdr& message) {
        if (const auto inode = sockdiag::readInode(message); inode && *inode == 0) std::abort();
    });
    return 0;
}
