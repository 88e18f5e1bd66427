// Any bytes as an HTTP proxy's reply to CONNECT, read byte by byte as the handshake does. No
// crash; the head ends at its first blank line and never exceeds 8192 bytes; a head is either
// accepted (2xx) or fails with a ProxyError, and only a status other than 401 and 407 (a refused
// login) blames the destination.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/model/ProxyError.h"
#include "engine/traffic/ProxyHandshakeCodec.h"

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HttpConnectWire::ReplyHeadReader head;
    std::size_t used = 0;
    try {
        bool complete = false;
        while (!complete && used < size) complete = head.consume(data[used++]);
        if (head.head().size() != used || used > HttpConnectWire::kMaximumHeadSize) std::abort();
        if (!complete) return 0;
        if (!head.head().ends_with("\r\n\r\n") || head.head().find("\r\n\r\n") != used - 4) std::abort();
        const auto status = HttpConnectWire::statusCode(head.head());
        try {
            HttpConnectWire::checkStatus(status);
            if (status < 200 || status > 299) std::abort();
        } catch (const ProxyError& error) {
            if (error.destination() == (status == 401 || status == 407)) std::abort();
        }
    } catch (const ProxyError& error) {
        if (error.destination() || error.message().empty()) std::abort();
    }
    return 0;
}
