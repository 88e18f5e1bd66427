#pragma once
// Loopback connections made by shells for the owner-lookup tests: a listener that accepts them
// one at a time and tells each client's port, and the command of a shell that connects.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/SocketAddress.h"
#include "platform/linux/UniqueFd.h"

namespace vorlane::testsupport {

inline constexpr const char* kShell = "/usr/bin/bash";

// A loopback listener whose connections are accepted one at a time.
class Listener {
public:
    Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_.get(), 8) != 0)
            throw std::runtime_error("no listener");
        port_ = platform::SocketAddress::local(fd_.get())->port();
    }
    std::uint16_t port() const { return port_; }
    // The client's port of the next connection; 0 when none came within 10 s.
    std::uint16_t accept() {
        timeval wait{10, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        accepted_.emplace_back(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (accepted_.back().get() < 0) return 0;
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(accepted_.back().get(), reinterpret_cast<sockaddr*>(&peer), &size) != 0) return 0;
        return ntohs(peer.sin_port);
    }

private:
    platform::UniqueFd fd_;
    std::vector<platform::UniqueFd> accepted_;
    std::uint16_t port_ = 0;
};

// A shell (run through `prefix`) that connects to the port and then waits, or exits at once.
inline std::vector<std::string> connecting(std::vector<std::string> prefix, const std::string& shell,
                                           std::uint16_t port, bool stays = true) {
    std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port);
    if (stays) script += "; read -t 30 -u 3";
    prefix.insert(prefix.end(), {shell, "-c", script});
    return prefix;
}

}  // namespace vorlane::testsupport
