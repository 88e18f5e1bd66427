// The control client against a scripted local server: what it sends, and how each way a daemon
// can fail to answer reaches the caller.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "engine/control/ControlClient.h"
#include "engine/control/ControlFrame.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;

// Reads what arrives until the client stops sending (or `limit` bytes).
std::string readAll(int fd, std::size_t limit = 1 << 20) {
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// One listening socket in a temporary folder; each accepted connection is handed to the
// test's script on a thread of its own. `received` holds what the client sent.
class ScriptedServer {
public:
    using Script = std::function<void(int fd, const std::string& received)>;

    explicit ScriptedServer(Script script) : path_(folder_.file("engine.sock")) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size());
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0)
            throw std::runtime_error("cannot listen");
        thread_ = std::thread([this, script = std::move(script)] {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            const std::string request = readAll(fd);
            received_.set_value(request);
            script(fd, request);
            ::close(fd);
        });
    }
    ~ScriptedServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    const std::string& path() const { return path_; }
    std::string received() { return received_.get_future().get(); }

private:
    testkit::TemporaryFolder folder_;
    std::string path_;
    int listener_ = -1;
    std::promise<std::string> received_;
    std::thread thread_;
};

ControlClient clientFor(const std::string& path, uid_t daemonUid = ::geteuid()) {
    return ControlClient(ControlClient::Options{path, daemonUid});
}

TEST(ControlFrameTest, LengthIsFourBytesBigEndian) {
    const auto head = ControlFrame::header(0x01020304);
    EXPECT_EQ(std::string(head.begin(), head.end()), std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(ControlFrame::bodyLength(head), 0x01020304u);
    const ControlFrame::Header top{'\xFF', '\xFF', '\xFF', '\xFF'};
    EXPECT_EQ(ControlFrame::bodyLength(top), 0xFFFFFFFFu);
    EXPECT_EQ(ControlFrame::frame("{}"), std::string("\0\0\0\x02{}", 6));
}

TEST(ControlClientTest, SendsOneFramedRequestAndReadsTheReply) {
    const EngineReply answer(std::string("no state"));
    ScriptedServer server([&](int fd, const std::string&) { writeAll(fd, ControlFrame::frame(answer.encode())); });

    const EngineReply reply = clientFor(server.path()).send(EngineRequest(EngineRequest::Command::status), 5s);

    EXPECT_EQ(reply.encode(), answer.encode());
    EXPECT_EQ(server.received(), ControlFrame::frame(R"({"command":"status"})"));
}

TEST(ControlClientTest, SendsNothingToAListenerOfAnotherUser) {
    ScriptedServer server([](int, const std::string&) {});
    try {
        clientFor(server.path(), ::geteuid() + 1).send(EngineRequest(EngineRequest::Command::status), 5s);
        FAIL() << "no error";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::notTheEngine);
        EXPECT_EQ(std::string(error.what()), ControlClient::notTheEngineText(::geteuid()));
    }
    EXPECT_EQ(server.received(), "");
}

TEST(ControlClientTest, NobodyListening) {
    testkit::TemporaryFolder folder;
    // A socket file left behind by a daemon that is gone refuses connections.
    const std::string stale = folder.file("stale.sock");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, stale.c_str(), stale.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);

    for (const auto& path : {folder.file("missing.sock"), stale}) {
        SCOPED_TRACE(path);
        try {
            clientFor(path).send(EngineRequest(EngineRequest::Command::status), 5s);
            FAIL() << "no error";
        } catch (const ControlError& error) {
            EXPECT_EQ(error.kind(), ControlError::Kind::notRunning);
            EXPECT_EQ(std::string(error.what()), "Network extension isn't running");
        }
    }
}

// Every way a listener can fail to give a readable reply in time ends as no response.
TEST(ControlClientTest, NoReadableReplyIsNoResponse) {
    struct Row {
        const char* what;
        ScriptedServer::Script script;
    };
    const std::string header = [] {
        const auto head = ControlFrame::header(100);
        return std::string(head.begin(), head.end());
    }();
    std::promise<void> giveUp;
    const std::shared_future<void> given = giveUp.get_future().share();
    const std::vector<Row> rows{
        {"closes without a word", [](int, const std::string&) {}},
        {"half a header", [&](int fd, const std::string&) { writeAll(fd, header.substr(0, 2)); }},
        {"body cut short", [&](int fd, const std::string&) { writeAll(fd, header + "{\"error\":"); }},
        {"announces more than a reply may hold",
         [](int fd, const std::string&) {
             const auto head = ControlFrame::header(ControlFrame::kMaxReplyBytes + 1);
             writeAll(fd, std::string(head.begin(), head.end()));
         }},
        {"not a reply document", [](int fd, const std::string&) { writeAll(fd, ControlFrame::frame("[1,2]")); }},
        {"never answers", [&](int, const std::string&) { given.wait_for(10s); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedServer server(row.script);
        try {
            clientFor(server.path()).send(EngineRequest(EngineRequest::Command::status), 300ms);
            ADD_FAILURE() << "no error";
        } catch (const ControlError& error) {
            EXPECT_EQ(error.kind(), ControlError::Kind::didNotRespond);
            EXPECT_EQ(std::string(error.what()),
                      "the Vorlane service gave no readable reply on its control socket before the deadline");
        }
        if (&row == &rows.back()) giveUp.set_value();  // the stalled server may end now
    }
}

TEST(ControlClientTest, ExchangeReturnsTheRawReply) {
    ScriptedServer server([](int fd, const std::string&) { writeAll(fd, ControlFrame::frame("not json")); });
    EXPECT_EQ(clientFor(server.path()).exchange(R"({"command":"status"})", 5s), "not json");
}

}  // namespace
}  // namespace vorlane
