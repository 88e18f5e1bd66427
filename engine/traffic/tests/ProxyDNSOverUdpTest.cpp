// The placeholder answers as a real resolver client sees them: `dig` against a UDP socket on
// 127.0.0.1 whose replies come from ProxyDNS::answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/traffic/ProxyDNS.h"
#include "testkit/Subprocess.h"

namespace vorlane {
namespace {

class PlaceholderServer {
public:
    explicit PlaceholderServer(ProxyDNS& dns) : dns_(dns) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t size = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~PlaceholderServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::uint16_t port() const { return port_; }
    int malformed() const { return malformed_; }

private:
    void serve() {
        std::uint8_t buffer[4096];
        while (!stop_) {
            pollfd entry{fd_, POLLIN, 0};
            if (poll(&entry, 1, 50) <= 0) continue;
            sockaddr_storage peer{};
            socklen_t peerSize = sizeof peer;
            const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peerSize);
            if (n <= 0) continue;
            const auto reply = dns_.answer({buffer, static_cast<std::size_t>(n)});
            if (!reply) {
                ++malformed_;
                continue;
            }
            sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&peer), peerSize);
        }
    }

    ProxyDNS& dns_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> malformed_{0};
    std::thread thread_;
};

testkit::CommandResult dig(std::uint16_t port, std::vector<std::string> extra) {
    std::vector<std::string> argv = {"dig", "@127.0.0.1", "-p", std::to_string(port), "+tries=1", "+time=3"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return testkit::runCommand(argv, std::chrono::seconds(10));
}

TEST(ProxyDNSOverUdpTest, DigSeesPlaceholderAnswers) {
    ProxyDNS dns;
    PlaceholderServer server(dns);

    auto first = dig(server.port(), {"+short", "Shop.Sample.TEST"});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(first.output, "198.18.64.1\n");
    EXPECT_EQ(dig(server.port(), {"+short", "second.test"}).output, "198.18.64.2\n");
    EXPECT_EQ(dig(server.port(), {"+short", "shop.sample.test"}).output, "198.18.64.1\n");

    // The full answer: status, flags, the echoed question and the 5-second record. dig adds an
    // EDNS record by default; the reply carries none.
    const auto full = dig(server.port(), {"Shop.Sample.TEST", "A"});
    EXPECT_NE(full.output.find("status: NOERROR"), std::string::npos) << full.output;
    EXPECT_NE(full.output.find("flags: qr rd ra; QUERY: 1, ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 0"), std::string::npos)
        << full.output;
    EXPECT_NE(full.output.find(";Shop.Sample.TEST.\t\tIN\tA"), std::string::npos) << full.output;
    EXPECT_NE(full.output.find("Shop.Sample.TEST.\t5\tIN\tA\t198.18.64.1"), std::string::npos) << full.output;

    const auto v6 = dig(server.port(), {"+norecurse", "third.test", "AAAA"});
    EXPECT_NE(v6.output.find("status: NOERROR"), std::string::npos) << v6.output;
    EXPECT_NE(v6.output.find("flags: qr ra; QUERY: 1, ANSWER: 0"), std::string::npos) << v6.output;

    const auto chaos = dig(server.port(), {"version.bind", "TXT", "CH"});
    EXPECT_NE(chaos.output.find("status: REFUSED"), std::string::npos) << chaos.output;
    EXPECT_EQ(dns.domain("198.18.64.3"), std::nullopt);  // neither handed out a slot
    EXPECT_EQ(server.malformed(), 0);
}

}  // namespace
}  // namespace vorlane
