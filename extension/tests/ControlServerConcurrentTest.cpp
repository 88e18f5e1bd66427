// The daemon's end of the control socket, in-process: framing, limits, deadlines, the bound
// on connections at once (and what one user may take of it), and the socket's folder and modes.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "engine/control/ControlClient.h"
#include "engine/control/ControlFrame.h"
#include "extension/ControlServer.h"
#include "extension/tests/ProviderHarness.h"
#include "testkit/FileFacts.h"

namespace vorlane {
namespace {

using testkit::modeOf;

using namespace testsupport;

// A raw connection to the socket, for clients that misbehave.
class RawClient {
public:
    explicit RawClient(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size());
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    void send(std::string_view bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything until the server closes (or `limit` passes); "(still open)" when it did not.
    std::string readToEnd(std::chrono::milliseconds limit = 10s) {
        timeval timeout{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string bytes;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0) return bytes;
            if (n < 0) return errno == EAGAIN ? "(still open)" : bytes;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

// Another user's process that opens `count` connections to the socket and holds them without
// a word (every other one after half a header) until it is let go.
class HeldConnections {
public:
    HeldConnections(const std::string& path, uid_t uid, int count) {
        int ready[2], hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            // Only calls that are safe after a fork from a process with threads.
            ::close(ready[0]);
            ::close(hold[1]);
            ::alarm(120);
            if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(1);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.c_str(), path.size());
            char opened = 0;
            for (int i = 0; i < count; ++i) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) continue;
                if (i % 2 == 1) (void)::send(fd, "\0\0", 2, MSG_NOSIGNAL);
                opened = 1;
            }
            (void)::write(ready[1], &opened, 1);
            char ignored;
            (void)::read(hold[0], &ignored, 1);  // until the test lets go
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        pollfd wait{ready[0], POLLIN, 0};
        char opened = 0;
        held_ = ::poll(&wait, 1, 30'000) == 1 && ::read(ready[0], &opened, 1) == 1 && opened == 1;
        ::close(ready[0]);
    }
    ~HeldConnections() {
        if (hold_ >= 0) ::close(hold_);
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
    }
    bool held() const { return held_; }

private:
    pid_t child_ = -1;
    int hold_ = -1;
    bool held_ = false;
};

class ControlServerConcurrentTest : public ::testing::Test {
protected:
    ~ControlServerConcurrentTest() override {
        if (server_) server_->stop();
        work_.reset();
        io_.stop();
        for (auto& thread : threads_) thread.join();
    }

    void start(ControlServer::Options options) {
        if (options.socketPath.empty()) options.socketPath = path_;
        if (!options.serves) options.serves = [](uid_t uid) { return uid == 0; };
        ControlServer::Handlers handlers;
        handlers.answer = [this](std::string request, uid_t, ControlServer::Reply reply) {
            ++answered_;
            reply(R"({"error":"echo )" + request.substr(0, 20) + "\"}");
        };
        handlers.oversized = [] { return std::string(R"({"error":"unknown command"})"); };
        server_ = ControlServer::create(io_.get_executor(), std::move(options), std::move(handlers), log_);
        server_->start();
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }

    std::string exchange(std::string_view request, std::chrono::milliseconds deadline = 5s) {
        return ControlClient(ControlClient::Options{path_, ::geteuid()}).exchange(request, deadline);
    }

    testkit::TemporaryFolder folder_;
    std::string path_ = folder_.file("run/engine.sock");
    testkit::RecordingLogger log_;
    std::atomic<int> answered_{0};
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::vector<std::thread> threads_;
    std::shared_ptr<ControlServer> server_;
};

TEST_F(ControlServerConcurrentTest, AStalledClientIsDroppedAtItsDeadlineWhileOthersAreServed) {
    ControlServer::Options options;
    options.readDeadline = 300ms;
    start(options);
    RawClient stalled(path_);
    ASSERT_TRUE(stalled.connected());
    stalled.send(std::string("\0\0", 2));  // half a header, then nothing

    EXPECT_EQ(exchange("{}"), R"({"error":"echo {}"})");
    EXPECT_EQ(stalled.readToEnd(), "");  // closed without a word
    EXPECT_EQ(answered_, 1);
}

// However many connections another user holds open, silent or half-sent, root's request is
// answered while they are held. The deadlines are far beyond the client's, so only the bounds
// on what one user may take keep root's slot free.
TEST_F(ControlServerConcurrentTest, AnotherUsersHeldConnectionsNeverKeepRootWaiting) {
    ASSERT_EQ(::geteuid(), 0u) << "needs root, to connect as another user";
    ::chmod(folder_.path().c_str(), 0755);  // the other user reaches the socket's folder
    constexpr uid_t kNobody = 65534;
    struct Row {
        const char* what;
        bool served;  // whether the engine serves the other user
    };
    for (const auto& row : {Row{"a user the engine refuses", false}, Row{"a user the engine serves", true}}) {
        SCOPED_TRACE(row.what);
        ControlServer::Options options;
        options.idleDeadline = 60s;
        options.readDeadline = 60s;
        options.refusedDeadline = 60s;
        options.serves = [served = row.served](uid_t uid) { return uid == 0 || (served && uid == kNobody); };
        start(options);
        HeldConnections held(path_, kNobody, 3 * static_cast<int>(options.maximumConnections));
        ASSERT_TRUE(held.held());
        EXPECT_EQ(exchange("{}", 5s), R"({"error":"echo {}"})");
        server_->stop();
        server_.reset();
    }
}

TEST_F(ControlServerConcurrentTest, AConnectionIsClosedWhenItsRequestDoesNotComeInTime) {
    struct Row {
        const char* what;
        std::string sent;  // before the client falls silent
    };
    ControlServer::Options options;
    options.idleDeadline = 200ms;
    options.readDeadline = 600ms;
    start(options);
    const auto header = ControlFrame::header(100);
    for (const auto& row : {Row{"nothing at all", ""}, Row{"half a header", std::string("\0\0", 2)},
                            Row{"a header and part of the body", std::string(header.data(), header.size()) + "{\"com"}}) {
        SCOPED_TRACE(row.what);
        RawClient silent(path_);
        ASSERT_TRUE(silent.connected());
        if (!row.sent.empty()) silent.send(row.sent);
        EXPECT_EQ(silent.readToEnd(10s), "");  // closed without a word, long before the limit
    }
    EXPECT_EQ(exchange("{}"), R"({"error":"echo {}"})");
    EXPECT_EQ(answered_, 1);
}

TEST_F(ControlServerConcurrentTest, ALongRequestIsRefusedOnItsLength) {
    start({});
    // The client writes its whole request; the server answers from the header alone.
    EXPECT_EQ(exchange(std::string(ControlFrame::kMaxRequestBytes + 1, '[')), R"({"error":"unknown command"})");
    EXPECT_EQ(exchange(std::string(ControlFrame::kMaxRequestBytes, ' ')).substr(0, 15), R"({"error":"echo )");
    RawClient huge(path_);
    const auto header = ControlFrame::header(0xFFFFFFFF);
    huge.send(std::string_view(header.data(), header.size()));
    huge.send("[[[[");
    const std::string reply = huge.readToEnd(2s);
    EXPECT_EQ(reply, ControlFrame::frame(R"({"error":"unknown command"})"));
    EXPECT_EQ(answered_, 1);
}

TEST_F(ControlServerConcurrentTest, ConnectionsBeyondTheBoundWaitForAFreeSlot) {
    ControlServer::Options options;
    options.maximumConnections = 2;
    options.readDeadline = 10s;
    start(options);
    std::optional<RawClient> first(std::in_place, path_);
    RawClient second(path_);

    try {
        exchange("{}", 300ms);
        ADD_FAILURE() << "served beyond the bound";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::didNotRespond);
    }
    first.reset();  // a slot frees up
    EXPECT_EQ(exchange("{}"), R"({"error":"echo {}"})");
}

TEST_F(ControlServerConcurrentTest, TheSocketIsOpenOnlyToItsGroup) {
    ControlServer::Options options;
    options.socketGroup = 65534;
    start(options);
    struct stat info{};
    ASSERT_EQ(::lstat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(modeOf(folder_.file("run")), 0755u);
}

TEST_F(ControlServerConcurrentTest, TheSocketsFolder) {
    struct Row {
        const char* what;
        std::function<void(const std::string& folder)> prepare;
        std::optional<std::string> failure;  // the start's error, in part
        mode_t mode = 0;                     // of the folder afterwards, when checked
    };
    const std::vector<Row> rows{
        {"missing", [](const std::string&) {}, std::nullopt, 0755},
        {"its own, open for passage",
         [](const std::string& f) {
             std::filesystem::create_directories(f);
             ::chmod(f.c_str(), 0711);
         },
         std::nullopt, 0711},
        // A shared folder is refused as it is: narrowing its mode would break everyone else.
        {"writable by others",
         [](const std::string& f) {
             std::filesystem::create_directories(f);
             ::chmod(f.c_str(), 0777);
         },
         "is writable by other users (mode 0777)", 0777},
        {"shared like /tmp",
         [](const std::string& f) {
             std::filesystem::create_directories(f);
             ::chmod(f.c_str(), 01777);
         },
         "is writable by other users (mode 1777)", 01777},
        {"writable by its group",
         [](const std::string& f) {
             std::filesystem::create_directories(f);
             ::chmod(f.c_str(), 0775);
         },
         "is writable by other users (mode 0775)", 0775},
        {"another user's",
         [](const std::string& f) {
             std::filesystem::create_directories(f);
             (void)::chown(f.c_str(), 65534, 65534);
         },
         "belongs to another user", 0},
        {"a stale socket",
         [](const std::string& f) {
             std::filesystem::create_directories(f);
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string p = f + "/engine.sock";
             std::memcpy(address.sun_path, p.c_str(), p.size());
             (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
             ::close(fd);
         },
         std::nullopt, 0755},
        {"a file in the socket's place",
         [](const std::string& f) {
             std::filesystem::create_directories(f);
             (void)::close(::open((f + "/engine.sock").c_str(), O_CREAT | O_WRONLY, 0600));
         },
         "is no socket", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        testkit::TemporaryFolder root;
        const std::string folder = root.file("run");
        row.prepare(folder);
        testkit::RecordingLogger log;
        asio::io_context io;
        ControlServer::Options options;
        options.socketPath = folder + "/engine.sock";
        options.serves = [](uid_t) { return true; };
        auto server = ControlServer::create(io.get_executor(), options, {}, log);
        try {
            server->start();
            EXPECT_EQ(row.failure, std::nullopt);
            EXPECT_EQ(modeOf(folder), row.mode);
            EXPECT_EQ(std::filesystem::status(options.socketPath).type(), std::filesystem::file_type::socket);
            server->stop();
            io.run();
        } catch (const std::system_error& error) {
            ASSERT_TRUE(row.failure) << error.what();
            EXPECT_NE(std::string(error.what()).find(*row.failure), std::string::npos) << error.what();
            if (row.mode != 0) {
                EXPECT_EQ(modeOf(folder), row.mode);
            }
            EXPECT_NE(std::filesystem::status(options.socketPath).type(), std::filesystem::file_type::socket);
        }
    }
}

TEST_F(ControlServerConcurrentTest, ASecondDaemonLeavesTheFirstOneItsSocket) {
    start({});
    testkit::RecordingLogger log;
    asio::io_context io;
    ControlServer::Options options;
    options.socketPath = path_;
    options.serves = [](uid_t) { return true; };
    auto second = ControlServer::create(io.get_executor(), options, {}, log);
    EXPECT_THROW(second->start(), std::system_error);
    EXPECT_EQ(exchange("{}"), R"({"error":"echo {}"})");
}

}  // namespace
}  // namespace vorlane
