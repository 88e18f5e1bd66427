#include "testkit/PlaceholderDnsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlane::testkit {

int loopbackUdpSocket(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

PlaceholderDnsServer::PlaceholderDnsServer(ProxyDNS& dns, std::uint16_t port)
    : dns_(dns), fd_(loopbackUdpSocket(port)), port_(boundPort(fd_)), thread_([this] { serve(); }) {}

PlaceholderDnsServer::~PlaceholderDnsServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

void PlaceholderDnsServer::serve() {
    std::uint8_t buffer[4096];
    while (!stop_) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0) continue;
        sockaddr_storage peer{};
        socklen_t peerSize = sizeof peer;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peerSize);
        if (n <= 0) continue;
        const auto reply = dns_.answer({buffer, static_cast<std::size_t>(n)});
        if (!reply) {
            ++malformed_;
            continue;
        }
        ::sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&peer), peerSize);
    }
}

}  // namespace vorlane::testkit
