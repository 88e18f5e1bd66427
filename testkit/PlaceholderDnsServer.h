#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "engine/traffic/ProxyDNS.h"

namespace vorlane::testkit {

// A UDP socket on 127.0.0.1 (port 0 picks a free one), or -1 when it cannot be bound.
int loopbackUdpSocket(std::uint16_t port = 0);
std::uint16_t boundPort(int fd);

// The placeholder resolver as the extension runs it: one UDP socket on 127.0.0.1, one thread,
// every reply from ProxyDNS::answer. Malformed queries get no reply and are counted.
class PlaceholderDnsServer {
public:
    explicit PlaceholderDnsServer(ProxyDNS& dns, std::uint16_t port = 0);
    ~PlaceholderDnsServer();
    PlaceholderDnsServer(const PlaceholderDnsServer&) = delete;
    PlaceholderDnsServer& operator=(const PlaceholderDnsServer&) = delete;

    std::uint16_t port() const { return port_; }
    int malformed() const { return malformed_; }

private:
    void serve();

    ProxyDNS& dns_;
    int fd_;
    std::uint16_t port_;
    std::atomic<bool> stop_{false};
    std::atomic<int> malformed_{0};
    std::thread thread_;
};

}  // namespace vorlane::testkit
