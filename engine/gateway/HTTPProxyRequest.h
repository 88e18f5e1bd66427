#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vorlane {

// One proxy request of a browser, read from its head (the bytes up to and including the first
// empty line): where it goes, whether it is a CONNECT tunnel, and for a plain request the
// rewritten head to send to the destination.
struct HTTPProxyRequest {
    std::string host;  // an IPv6 literal without brackets
    std::uint16_t port = 0;
    bool isTunnel = false;
    std::vector<std::uint8_t> forwardHeader;  // empty for a tunnel

    // Strict: anything not fully understood throws ProxyError
    // "invalid request to the local HTTP proxy", and nothing of a refused head is forwarded.
    static HTTPProxyRequest parse(const std::vector<std::uint8_t>& head);
};

}  // namespace vorlane
