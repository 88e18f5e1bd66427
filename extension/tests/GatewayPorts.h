#pragma once
// Browser gateway ports for tests: they must lie in 47100-47199, so tests pick free ones.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/model/RoutingProfile.h"

namespace vorlane::testsupport {

// A listening socket on 127.0.0.1 at `port`, or -1.
inline int listenAt(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Gateway ports (47100-47199) that are free right now, in random order.
inline std::vector<std::uint16_t> freeGatewayPorts(std::size_t count) {
    std::vector<std::uint16_t> ports;
    for (std::uint16_t port = BrowserProfile::kPortRangeFirst; port <= BrowserProfile::kPortRangeLast; ++port)
        ports.push_back(port);
    std::shuffle(ports.begin(), ports.end(), std::mt19937(std::random_device{}()));
    std::vector<std::uint16_t> free;
    for (const auto port : ports) {
        if (free.size() == count) break;
        if (const int fd = listenAt(port); fd >= 0) {
            ::close(fd);
            free.push_back(port);
        }
    }
    return free;
}

}  // namespace vorlane::testsupport
