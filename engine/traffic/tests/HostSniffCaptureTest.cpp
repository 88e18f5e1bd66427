// Sniffing the first bytes of real clients: openssl s_client and curl connect to a listener
// on 127.0.0.1, which reads their ClientHello (or HTTP head) in small pieces, as a flow would
// deliver it, asking missingRecordBytes after every read whether to wait for more.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "engine/traffic/HostSniff.h"
#include "testkit/ClientHelloBuilder.h"
#include "testkit/Subprocess.h"

namespace vorlane {
namespace {

class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd_, 4), 0);
        socklen_t size = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(fd_); }
    std::uint16_t port() const { return port_; }

    // Accepts one connection and reads at most `piece` bytes per read until the first TLS
    // record is complete (or, for non-TLS data, until the head's blank line), keeping every
    // intermediate buffer.
    std::vector<Bytes> capture(std::size_t piece, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::vector<Bytes> stages;
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return stages;
        const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        Bytes buffer;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd readable{connection, POLLIN, 0};
            if (poll(&readable, 1, 100) != 1) continue;
            std::uint8_t chunk[4096];
            const ssize_t n = recv(connection, chunk, std::min(piece, sizeof chunk), 0);
            if (n <= 0) break;
            buffer.insert(buffer.end(), chunk, chunk + n);
            stages.push_back(buffer);
            const auto missing = HostSniff::missingRecordBytes(buffer);
            if (missing ? *missing == 0 : std::string_view(reinterpret_cast<char*>(buffer.data()), buffer.size()).find("\r\n\r\n") != std::string_view::npos)
                break;
        }
        close(connection);
        return stages;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

std::vector<Bytes> captureOpenSSL(const std::string& serverName, std::size_t piece) {
    Listener listener;
    testkit::ChildProcess client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(listener.port()),
                                  "-servername", serverName});
    return listener.capture(piece);
}

TEST(HostSniffCaptureTest, OpenSSLClientHelloInOneRead) {
    const auto stages = captureOpenSSL("Shop.Sample.TEST", 65536);
    ASSERT_FALSE(stages.empty());
    const Bytes& hello = stages.back();
    EXPECT_EQ(HostSniff::missingRecordBytes(hello), 0u);
    EXPECT_EQ(HostSniff::serverName(hello), "shop.sample.test");
    EXPECT_EQ(HostSniff::host(hello), "shop.sample.test");
    EXPECT_FALSE(HostSniff::hasEncryptedClientHello(hello));
    const auto types = HostSniff::extensionTypes(hello);
    EXPECT_NE(std::find(types.begin(), types.end(), 0), types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), 43), types.end());  // supported_versions
}

TEST(HostSniffCaptureTest, ClientHelloSplitOverSeveralReads) {
    const auto stages = captureOpenSSL("split.sample.test", 40);
    ASSERT_GT(stages.size(), 3u);
    for (std::size_t i = 0; i + 1 < stages.size(); ++i) {
        SCOPED_TRACE(i);
        const auto missing = HostSniff::missingRecordBytes(stages[i]);
        if (stages[i].size() >= 5) {
            ASSERT_TRUE(missing);
            EXPECT_EQ(*missing, stages.back().size() - stages[i].size());
        }
        // A partial hello gives either nothing or already the right name, never garbage.
        const auto name = HostSniff::serverName(stages[i]);
        if (name) {
            EXPECT_EQ(*name, "split.sample.test");
        }
    }
    EXPECT_EQ(HostSniff::missingRecordBytes(stages.back()), 0u);
    EXPECT_EQ(HostSniff::host(stages.back()), "split.sample.test");
}

TEST(HostSniffCaptureTest, CurlClientHelloAndHTTPHead) {
    {
        Listener listener;
        const std::string port = std::to_string(listener.port());
        testkit::ChildProcess client({"curl", "-sk", "--max-time", "5", "--resolve", "Curl.Sample.TEST:" + port + ":127.0.0.1",
                                      "https://Curl.Sample.TEST:" + port + "/"});
        const auto stages = listener.capture(65536);
        ASSERT_FALSE(stages.empty());
        EXPECT_EQ(HostSniff::host(stages.back()), "curl.sample.test");
    }
    {
        Listener listener;
        const std::string port = std::to_string(listener.port());
        testkit::ChildProcess client({"curl", "-s", "--max-time", "5", "--resolve", "Plain.Sample.TEST:" + port + ":127.0.0.1",
                                      "http://Plain.Sample.TEST:" + port + "/path"});
        const auto stages = listener.capture(65536);
        ASSERT_FALSE(stages.empty());
        EXPECT_EQ(HostSniff::missingRecordBytes(stages.back()), std::nullopt);
        EXPECT_EQ(HostSniff::serverName(stages.back()), std::nullopt);
        EXPECT_EQ(HostSniff::host(stages.back()), "plain.sample.test");
    }
}

TEST(HostSniffCaptureTest, EncryptedClientHelloAddedToARealHello) {
    // No client here speaks ECH, so a real hello gets an encrypted_client_hello extension
    // (outer type, config id, HPKE suite, encapsulated key and payload of arbitrary bytes).
    const auto stages = captureOpenSSL("public.sample.test", 65536);
    ASSERT_FALSE(stages.empty());
    Bytes ech = {0x00, 0x00, 0x01, 0x00, 0x01, 0x2A, 0x00, 0x04, 1, 2, 3, 4, 0x00, 0x08};
    ech.insert(ech.end(), 8, 0xEE);
    const Bytes hello = testing::withExtension(stages.back(), HostSniff::kEncryptedClientHello, ech);
    EXPECT_EQ(HostSniff::missingRecordBytes(hello), 0u);
    EXPECT_TRUE(HostSniff::hasEncryptedClientHello(hello));
    EXPECT_EQ(HostSniff::extensionTypes(hello).back(), HostSniff::kEncryptedClientHello);
    EXPECT_EQ(HostSniff::serverName(hello), "public.sample.test");
}

}  // namespace
}  // namespace vorlane
