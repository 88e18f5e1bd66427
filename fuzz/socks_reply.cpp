// Any bytes as a SOCKS5 proxy's replies: the first byte picks whether a login was offered; the
// rest is read the way the handshake reads a stream (method selection, login reply, CONNECT
// reply, each in exact counts). No crash; the CONNECT reply never takes more than its bound
// address and port; every failure is a ProxyError, and only a refused CONNECT blames the
// destination.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/model/ProxyError.h"
#include "engine/traffic/ProxyHandshakeCodec.h"

using namespace vorlane;

namespace {

struct Stream {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset = 0;

    Bytes read(std::size_t count) {
        if (size - offset < count) throw ProxyError("proxy closed the connection");
        Bytes out(data + offset, data + offset + count);
        offset += count;
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ProxySettings settings{"proxy", 1080, (data[0] & 1) ? "user" : "", (data[0] & 1) ? "pass" : "",
                                 ProxyKind::socks5};
    Stream stream{data + 1, size - 1};
    bool connecting = false;
    try {
        const auto method = Socks5Wire::offeredMethod(settings);
        Socks5Wire::checkMethodSelection(stream.read(Socks5Wire::kMethodSelectionSize), method);
        if (method == Socks5Wire::kMethodUsernamePassword)
            Socks5Wire::checkLoginReply(stream.read(Socks5Wire::kLoginReplySize));
        connecting = true;
        const std::size_t start = stream.offset;
        Socks5Wire::ConnectReplyReader reply;
        while (!reply.done()) reply.consume(stream.read(reply.bytesNeeded()));
        // 4 header bytes, at most 1 + 255 address bytes, 2 port bytes.
        if (stream.offset - start > 4 + 256 + 2) std::abort();
    } catch (const ProxyError& error) {
        if (error.destination() && !connecting) std::abort();
        if (error.message().empty()) std::abort();
    }
    return 0;
}
