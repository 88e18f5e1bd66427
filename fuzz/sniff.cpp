// Any first bytes of a flow: the sniffer never crashes or reads outside the buffer, and what
// it returns is always a valid host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/traffic/HostSniff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlane;
    const HostSniff::Buffer buffer(data, size);
    if (const auto host = HostSniff::host(buffer); host && HostSniff::validHost(*host) != host) std::abort();
    const auto types = HostSniff::extensionTypes(buffer);
    if (!types.empty() && size < 44) std::abort();
    (void)HostSniff::hasEncryptedClientHello(buffer);
    if (const auto missing = HostSniff::missingRecordBytes(buffer); missing && *missing > 65535 + 5) std::abort();
    return 0;
}
