// Requests over a real Unix socket to a stand-in daemon of the test's own.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <QTest>

#include "app/services/ControlChannel.h"
#include "engine/control/ControlFrame.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

class SocketTunnel final : public TunnelControl {
public:
    SocketTunnel(std::string path, uid_t uid) : path_(std::move(path)), uid_(uid) {}
    void submitActivation(InstallHandlers) override {}
    void submitDeactivation(InstallHandlers) override {}
    void loadConfiguration(std::function<void(Outcome<std::optional<TunnelConfiguration>>)>) override {}
    void saveConfiguration(const TunnelConfiguration&, Completion) override {}
    void removeConfiguration(Completion) override {}
    void start(Completion) override {}
    void stop() override {}
    TunnelStatus status() const override { return TunnelStatus::connected; }
    std::string socketPath() const override { return path_; }
    uid_t daemonUid() const override { return uid_; }

private:
    std::string path_;
    uid_t uid_;
};

// Listens on `path`; answers the first request with `reply`, or never when absent.
class StandInDaemon {
public:
    StandInDaemon(const std::string& path, std::optional<std::string> reply) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::copy(path.begin(), path.end(), address.sun_path);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        thread_ = std::thread([this, reply] {
            const int peer = ::accept(fd_, nullptr, nullptr);
            if (peer < 0) return;
            char header[4];
            if (::recv(peer, header, 4, MSG_WAITALL) == 4) {
                std::string body(ControlFrame::bodyLength(std::span<const char, 4>(header, 4)), '\0');
                ::recv(peer, body.data(), body.size(), MSG_WAITALL);
                received = body;
                if (reply) {
                    const std::string frame = ControlFrame::frame(*reply);
                    ::send(peer, frame.data(), frame.size(), MSG_NOSIGNAL);
                } else {
                    char byte;
                    ::recv(peer, &byte, 1, 0);  // until the client gives up
                }
            }
            ::close(peer);
        });
    }
    ~StandInDaemon() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string received;

private:
    int fd_ = -1;
    std::thread thread_;
};

ChannelReply exchange(ControlChannel& channel, double deadline) {
    std::optional<ChannelReply> reply;
    channel.send("{\"command\":\"status\"}", deadline, [&reply](ChannelReply r) { reply = std::move(r); });
    EXPECT_TRUE(QTest::qWaitFor([&reply] { return reply.has_value(); }, 10000));
    return reply.value_or(ChannelReply{});
}

TEST(ControlChannel, TheReplyComesBackOnTheMainThread) {
    testkit::TemporaryFolder folder;
    const std::string path = folder.file("engine.sock");
    StandInDaemon daemon(path, std::string("{\"status\":{}}"));
    SocketTunnel tunnel(path, ::geteuid());
    ControlChannel channel(tunnel);
    const auto reply = exchange(channel, 5);
    EXPECT_EQ(reply.kind, ChannelReply::Kind::reply);
    EXPECT_EQ(reply.data, "{\"status\":{}}");
    EXPECT_EQ(daemon.received, "{\"command\":\"status\"}");
}

TEST(ControlChannel, FailuresAreTold) {
    testkit::TemporaryFolder folder;
    const std::string path = folder.file("engine.sock");
    {
        SocketTunnel tunnel(path, ::geteuid());
        ControlChannel channel(tunnel);
        const auto reply = exchange(channel, 5);
        EXPECT_EQ(reply.kind, ChannelReply::Kind::failed);
        EXPECT_EQ(reply.error, "Network extension isn't running");
    }
    {
        StandInDaemon silent(path, std::nullopt);
        SocketTunnel tunnel(path, ::geteuid());
        ControlChannel channel(tunnel);
        EXPECT_EQ(exchange(channel, 0.2).kind, ChannelReply::Kind::timedOut);
    }
    ::unlink(path.c_str());
    {
        StandInDaemon other(path, std::string("{}"));
        SocketTunnel tunnel(path, ::geteuid() + 4242);  // the daemon must run as another user
        ControlChannel channel(tunnel);
        const auto reply = exchange(channel, 5);
        EXPECT_EQ(reply.kind, ChannelReply::Kind::failed);
        EXPECT_TRUE(other.received.empty());  // nothing was sent to it
    }
}

}  // namespace
}  // namespace vorlane
