// Requests over a real Unix socket to a stand-in daemon of the test's own, several at once,
// while the channel's socket work runs on the test's event loop.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <QElapsedTimer>
#include <QTest>

#include "app/services/ControlChannel.h"
#include "app/testing/LoopTicker.h"
#include "engine/control/ControlClient.h"
#include "engine/control/ControlFrame.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;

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

// Listens on `path` and serves every connection on a thread of its own, by what the request
// asks: "check" is answered after `checkTime`, "status" at once, "silent" never, and "huge" with
// a length over the limit and nothing after it. It notes every request and every connection the
// client closed before an answer.
class StandInDaemon {
public:
    struct Options {
        std::chrono::milliseconds checkTime = 600ms;
        int backlog = 16;
        std::chrono::milliseconds acceptAfter = 0ms;  // accepts nothing before this
    };

    StandInDaemon(const std::string& path, Options options) : options_(options) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::copy(path.begin(), path.end(), address.sun_path);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, options_.backlog), 0);
        acceptor_ = std::thread([this] {
            std::this_thread::sleep_for(options_.acceptAfter);
            for (;;) {
                const int peer = ::accept(listener_, nullptr, nullptr);
                if (peer < 0) return;
                std::lock_guard guard(lock_);
                peers_.push_back(peer);
                serving_.emplace_back([this, peer] { serve(peer); });
            }
        });
    }
    ~StandInDaemon() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        stopping_ = true;
        {
            std::lock_guard guard(lock_);
            for (const int peer : peers_) ::shutdown(peer, SHUT_RDWR);
        }
        for (auto& thread : serving_) thread.join();
        for (const int peer : peers_) ::close(peer);
        ::close(listener_);
    }
    std::vector<std::string> received() {
        std::lock_guard guard(lock_);
        return received_;
    }
    int closedByTheClient() const { return closedByTheClient_; }

private:
    void serve(int peer) {
        char header[4];
        if (::recv(peer, header, 4, MSG_WAITALL) != 4) return;
        std::string body(ControlFrame::bodyLength(std::span<const char, 4>(header, 4)), '\0');
        if (::recv(peer, body.data(), body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size())) return;
        {
            std::lock_guard guard(lock_);
            received_.push_back(body);
        }
        std::string reply;
        if (body.find("check") != std::string::npos) {
            std::this_thread::sleep_for(options_.checkTime);
            reply = ControlFrame::frame("{\"status\":\"checked\"}");
        } else if (body.find("status") != std::string::npos) {
            reply = ControlFrame::frame("{\"status\":{}}");
        } else if (body.find("huge") != std::string::npos) {
            const auto head = ControlFrame::header(ControlFrame::kMaxReplyBytes + 1);
            reply.assign(head.begin(), head.end());
        }
        if (!reply.empty()) ::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
        if (!reply.empty() && body.find("huge") == std::string::npos) return;
        char byte;
        if (::recv(peer, &byte, 1, 0) == 0 && !stopping_) ++closedByTheClient_;  // until the client gives up
    }

    Options options_;
    int listener_ = -1;
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<int> peers_;
    std::vector<std::thread> serving_;
    std::vector<std::string> received_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> closedByTheClient_{0};
};

class ControlChannelTest : public ::testing::Test {
protected:
    std::string path() const { return folder.file("engine.sock"); }
    // Sends `request` and waits for its reply.
    ChannelReply exchange(ControlChannel& channel, const std::string& request, double deadline) {
        std::optional<ChannelReply> reply;
        channel.send(request, deadline, [&reply](ChannelReply r) { reply = std::move(r); });
        EXPECT_FALSE(reply) << "answered inline";
        EXPECT_TRUE(QTest::qWaitFor([&reply] { return reply.has_value(); }, 10000));
        return reply.value_or(ChannelReply{ChannelReply::Kind::failed, {}, "no answer"});
    }

    testkit::TemporaryFolder folder;
};

TEST_F(ControlChannelTest, ASlowCheckNeverHoldsUpAStatusPoll) {
    StandInDaemon daemon(path(), {});
    SocketTunnel tunnel(path(), ::geteuid());
    ControlChannel channel(tunnel);
    testing::LoopTicker ticker;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::pair<std::string, qint64>> replies;
    channel.send("{\"command\":\"check\"}", 120, [&](ChannelReply reply) { replies.emplace_back(reply.data, clock.elapsed()); });
    channel.send("{\"command\":\"status\"}", 3, [&](ChannelReply reply) { replies.emplace_back(reply.data, clock.elapsed()); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 2; }, 10000));
    EXPECT_EQ(replies[0].first, "{\"status\":{}}");
    EXPECT_LT(replies[0].second, 500);  // the check takes 600 ms
    EXPECT_EQ(replies[1].first, "{\"status\":\"checked\"}");
    EXPECT_GE(replies[1].second, 600);
    auto received = daemon.received();
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<std::string>{"{\"command\":\"check\"}", "{\"command\":\"status\"}"}));
    EXPECT_LT(ticker.longestGapMillis(), 250) << "the event loop stood still";
}

TEST_F(ControlChannelTest, FailuresAreToldAsBefore) {
    {
        SocketTunnel tunnel(path(), ::geteuid());
        ControlChannel channel(tunnel);
        const auto reply = exchange(channel, "{\"command\":\"status\"}", 5);
        EXPECT_EQ(reply.kind, ChannelReply::Kind::failed);
        EXPECT_EQ(reply.error, "The Vorlane service isn't running");
    }
    StandInDaemon daemon(path(), {});
    {
        // The daemon must run as another user: nothing is sent to this one.
        SocketTunnel tunnel(path(), ::geteuid() + 4242);
        ControlChannel channel(tunnel);
        const auto reply = exchange(channel, "{\"command\":\"status\"}", 5);
        EXPECT_EQ(reply.kind, ChannelReply::Kind::failed);
        EXPECT_EQ(reply.error, ControlClient::notTheEngineText(::geteuid()));
        EXPECT_TRUE(daemon.received().empty());
    }
    SocketTunnel tunnel(path(), ::geteuid());
    ControlChannel channel(tunnel);
    struct Row {
        const char* request;
        double deadline;
        qint64 atLeast;
        qint64 below;
    };
    // A peer that never answers gives up at the deadline; a length over the limit at once.
    for (const Row& row : {Row{"{\"command\":\"silent\"}", 0.2, 150, 2000}, Row{"{\"command\":\"huge\"}", 5, 0, 2000}}) {
        SCOPED_TRACE(row.request);
        QElapsedTimer clock;
        clock.start();
        const auto reply = exchange(channel, row.request, row.deadline);
        EXPECT_EQ(reply.kind, ChannelReply::Kind::timedOut);
        EXPECT_GE(clock.elapsed(), row.atLeast);
        EXPECT_LT(clock.elapsed(), row.below);
    }
    // Both connections were closed by the channel.
    EXPECT_TRUE(QTest::qWaitFor([&] { return daemon.closedByTheClient() == 2; }, 5000));
}

TEST_F(ControlChannelTest, AFullQueueOfConnectionsIsWaitedOut) {
    // The daemon accepts nothing for 300 ms and queues one connection: a first client fills
    // the queue, the channel's connection waits for room.
    StandInDaemon daemon(path(), {.backlog = 0, .acceptAfter = 300ms});
    const int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket = path();
    std::copy(socket.begin(), socket.end(), address.sun_path);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    SocketTunnel tunnel(path(), ::geteuid());
    ControlChannel channel(tunnel);
    QElapsedTimer clock;
    clock.start();
    const auto reply = exchange(channel, "{\"command\":\"status\"}", 5);
    EXPECT_EQ(reply.kind, ChannelReply::Kind::reply);
    EXPECT_EQ(reply.data, "{\"status\":{}}");
    EXPECT_GE(clock.elapsed(), 250);
    ::close(filler);
}

TEST_F(ControlChannelTest, RequestsUnderWayEndWithTheChannelWithoutCallingBack) {
    StandInDaemon daemon(path(), {});
    SocketTunnel tunnel(path(), ::geteuid());
    int calledBack = 0;
    {
        ControlChannel channel(tunnel);
        for (int i = 0; i < 3; ++i) channel.send("{\"command\":\"silent\"}", 5, [&](ChannelReply) { ++calledBack; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.received().size() == 3; }, 5000));
        // And one sent just before the channel goes.
        channel.send("{\"command\":\"status\"}", 5, [&](ChannelReply) { ++calledBack; });
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return daemon.closedByTheClient() == 3; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(calledBack, 0);
}

}  // namespace
}  // namespace vorlane
