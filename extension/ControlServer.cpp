#include "extension/ControlServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <array>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "engine/control/ControlFrame.h"
#include "engine/support/CallbackBridge.h"
#include "platform/LocalSocket.h"

namespace vorlane {
namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kOthersMayWrite = S_IWGRP | S_IWOTH;
// A pause after the system ran out of descriptors, before accepting again.
constexpr std::chrono::milliseconds kAcceptPause{100};
constexpr std::size_t kDrainChunk = 65536;

[[noreturn]] void fail(int error, const std::string& what) { throw std::system_error(error, std::system_category(), what); }

}  // namespace

std::shared_ptr<ControlServer> ControlServer::create(asio::any_io_executor executor, Options options, Handlers handlers,
                                                     platform::Logger& log) {
    return std::make_shared<ControlServer>(std::move(executor), std::move(options), std::move(handlers), log);
}

ControlServer::ControlServer(asio::any_io_executor executor, Options options, Handlers handlers, platform::Logger& log)
    : executor_(executor),
      strand_(asio::make_strand(executor)),
      options_(std::move(options)),
      handlers_(std::move(handlers)),
      log_(log),
      slotFreed_(strand_) {}

// The folder of the socket must be ours and closed to other writers: otherwise someone else
// could put their own socket in the daemon's place.
void ControlServer::prepareFolder() const {
    const std::string folder = std::filesystem::path(options_.socketPath).parent_path().string();
    if (folder.empty()) return;
    if (::mkdir(folder.c_str(), kFolderMode) == 0) {
        // Open to everyone for passage (the socket's own mode decides who may connect),
        // whatever the umask.
        if (::chmod(folder.c_str(), kFolderMode) != 0) fail(errno, "open " + folder);
    } else if (errno != EEXIST) {
        fail(errno, "create " + folder);
    }
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0) fail(errno, "inspect " + folder);
    if (!S_ISDIR(info.st_mode)) fail(ENOTDIR, "use " + folder);
    if (info.st_uid != ::geteuid()) fail(EPERM, "the socket's folder " + folder + " belongs to another user");
    // A folder others may write to is shared (/tmp): its mode is not ours to change, and the
    // socket has no safe place in it.
    if (info.st_mode & kOthersMayWrite) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        fail(EPERM, "the socket's folder " + folder + " is writable by other users (mode " + mode +
                        "): give the socket a folder of its own");
    }
}

// A socket file left by a daemon that is gone is removed; one that still answers belongs to a
// running daemon, which keeps it.
void ControlServer::replaceStaleSocket() const {
    struct stat info{};
    if (::lstat(options_.socketPath.c_str(), &info) != 0) return;
    if (!S_ISSOCK(info.st_mode)) fail(EEXIST, options_.socketPath + " is no socket");
    try {
        platform::LocalStream::connect(options_.socketPath, std::chrono::steady_clock::now() + std::chrono::seconds(1));
        fail(EADDRINUSE, "another engine listens on " + options_.socketPath);
    } catch (const std::system_error& error) {
        if (error.code().value() == EADDRINUSE) throw;
    }
    if (::unlink(options_.socketPath.c_str()) != 0 && errno != ENOENT) fail(errno, "remove " + options_.socketPath);
}

void ControlServer::start() {
    prepareFolder();
    replaceStaleSocket();
    asio::local::stream_protocol::acceptor acceptor(strand_);
    const asio::local::stream_protocol::endpoint endpoint(options_.socketPath);
    acceptor.open(endpoint.protocol());
    acceptor.bind(endpoint);
    ownsSocket_ = true;
    const mode_t mode = options_.socketGroup ? 0660 : 0666;
    if (options_.socketGroup && ::chown(options_.socketPath.c_str(), static_cast<uid_t>(-1), *options_.socketGroup) != 0)
        fail(errno, "give " + options_.socketPath + " to its group");
    if (::chmod(options_.socketPath.c_str(), mode) != 0) fail(errno, "set the mode of " + options_.socketPath);
    acceptor.listen();
    auto self = shared_from_this();
    asio::post(strand_, [self, acceptor = std::move(acceptor)]() mutable {
        self->acceptor_.emplace(std::move(acceptor));
        asio::co_spawn(self->strand_, self->acceptLoop(), [self](std::exception_ptr error) {
            if (error) self->log_.error("control socket stopped accepting");
        });
    });
}

void ControlServer::stop() {
    asio::post(strand_, [self = shared_from_this()] {
        self->stopped_ = true;
        if (self->acceptor_) {
            asio::error_code ignored;
            self->acceptor_->close(ignored);
        }
        self->slotFreed_.cancel();
    });
    if (ownsSocket_.exchange(false)) ::unlink(options_.socketPath.c_str());
}

asio::awaitable<void> ControlServer::acceptLoop() {
    for (;;) {
        while (active_ >= options_.maximumConnections && !stopped_) {
            slotFreed_.expires_at(asio::steady_timer::time_point::max());
            co_await slotFreed_.async_wait(kTuple);
        }
        if (stopped_) co_return;
        auto [error, socket] = co_await acceptor_->async_accept(asio::make_strand(executor_), kTuple);
        if (stopped_) co_return;
        if (error) {
            if (error == asio::error::operation_aborted) co_return;
            if (error == asio::error::no_descriptors || error.value() == ENFILE) {
                slotFreed_.expires_after(kAcceptPause);
                co_await slotFreed_.async_wait(kTuple);
            }
            continue;
        }
        const auto peer = platform::peerCredentials(socket.native_handle());
        if (!peer || !options_.serves(peer->uid)) {
            // Refused at once: such a connection never waits for a slot nor holds one.
            if (peer) refuse(peer->uid);
            if (!peer || !handlers_.refused || refusedActive_ >= options_.maximumRefused) {
                asio::error_code ignored;
                socket.close(ignored);
                continue;
            }
            ++refusedActive_;
            auto executor = socket.get_executor();
            asio::co_spawn(executor, answerRefused(std::move(socket), handlers_.refused(peer->uid)),
                           [self = shared_from_this()](std::exception_ptr) { self->refusedEnded(); });
            continue;
        }
        const uid_t uid = peer->uid;
        if (uid != 0 && activeOf_[uid] >= options_.maximumPerUser) {
            // One user's many connections must not take the slots of everyone else.
            asio::error_code ignored;
            socket.close(ignored);
            continue;
        }
        ++active_;
        ++activeOf_[uid];
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serve(std::move(socket), uid),
                       [self = shared_from_this(), uid](std::exception_ptr) { self->connectionEnded(uid); });
    }
}

void ControlServer::refuse(uid_t uid) {
    if (refusedUsers_.insert(uid).second)
        log_.error("refused a control connection from user " + std::to_string(uid) + ", which the engine does not serve");
}

void ControlServer::connectionEnded(uid_t uid) {
    asio::post(strand_, [self = shared_from_this(), uid] {
        --self->active_;
        if (const auto it = self->activeOf_.find(uid); it != self->activeOf_.end() && --it->second == 0)
            self->activeOf_.erase(it);
        self->slotFreed_.cancel();
    });
}

void ControlServer::refusedEnded() {
    asio::post(strand_, [self = shared_from_this()] { --self->refusedActive_; });
}

asio::awaitable<std::optional<std::string>> ControlServer::answer(std::string request, uid_t peer) {
    // Most answers (a status) come back before the handler returns: they are taken at once.
    // Later ones resume this coroutine through the callback bridge.
    struct Pending {
        std::mutex lock;
        bool answered = false;
        std::optional<std::string> reply;
        FlowCall::ValueCompletion<std::optional<std::string>> resume;
    };
    auto pending = std::make_shared<Pending>();
    handlers_.answer(std::move(request), peer, [pending](std::optional<std::string> reply) {
        std::unique_lock guard(pending->lock);
        if (pending->resume) {
            auto resume = std::move(pending->resume);
            guard.unlock();
            resume(std::move(reply));
            return;
        }
        pending->answered = true;
        pending->reply = std::move(reply);
    });
    {
        const std::lock_guard guard(pending->lock);
        if (pending->answered) co_return std::move(pending->reply);
    }
    auto wait = [pending](FlowCall::ValueCompletion<std::optional<std::string>> done) {
        std::unique_lock guard(pending->lock);
        if (pending->answered) {  // answered between the look above and now
            guard.unlock();
            done(std::move(pending->reply));
            return;
        }
        pending->resume = std::move(done);
    };
    co_return co_await FlowCall::value<std::optional<std::string>>(wait);
}

namespace {

// Closes a connection's socket when a deadline passes, which ends whatever read or write waits
// on it; armed once per stage rather than raced against every operation.
class Watchdog {
public:
    explicit Watchdog(const std::shared_ptr<asio::local::stream_protocol::socket>& socket)
        : timer_(socket->get_executor()), socket_(socket) {}
    void arm(std::chrono::steady_clock::time_point deadline) {
        timer_.expires_at(deadline);  // a wait still pending ends as aborted
        timer_.async_wait([weak = socket_](const asio::error_code& error) {
            const auto held = weak.lock();
            if (error || !held) return;
            asio::error_code ignored;
            held->close(ignored);
        });
    }
    void arm(std::chrono::milliseconds limit) { arm(std::chrono::steady_clock::now() + limit); }
    void cancel() { timer_.cancel(); }

private:
    asio::steady_timer timer_;
    std::weak_ptr<asio::local::stream_protocol::socket> socket_;
};

}  // namespace

// One connection: its request, then its reply. The request must begin within the idle deadline
// and be whole within the read deadline, both counted from the accept.
asio::awaitable<void> ControlServer::serve(Socket accepted, uid_t peer) {
    const auto socket = std::make_shared<Socket>(std::move(accepted));
    Watchdog watchdog(socket);
    const auto acceptedAt = std::chrono::steady_clock::now();

    watchdog.arm(std::min(options_.idleDeadline, options_.readDeadline));
    ControlFrame::Header header{};
    if (const auto [error, read] = co_await asio::async_read(*socket, asio::buffer(header), kTuple); error) co_return;

    const std::size_t length = ControlFrame::bodyLength(header);
    std::optional<std::string> reply;
    // A request that is too long is not read, but drained after the answer.
    const bool unread = length > ControlFrame::kMaxRequestBytes;
    if (unread) {
        reply = handlers_.oversized();
    } else {
        watchdog.arm(acceptedAt + options_.readDeadline);
        std::string request(length, '\0');
        if (const auto [error, read] = co_await asio::async_read(*socket, asio::buffer(request), kTuple); error) co_return;
        watchdog.cancel();  // the answer takes what it takes: a check waits for its probes
        reply = co_await answer(std::move(request), peer);
    }
    if (!reply) co_return;

    watchdog.arm(options_.writeDeadline);
    const ControlFrame::Header replyHeader = ControlFrame::header(reply->size());
    const std::array<asio::const_buffer, 2> framed{asio::buffer(replyHeader), asio::buffer(*reply)};
    if (const auto [error, written] = co_await asio::async_write(*socket, framed, kTuple); error) co_return;
    asio::error_code ignored;
    socket->shutdown(Socket::shutdown_send, ignored);
    if (unread) {
        // The unread request is taken in and dropped, so that the client reads our reply
        // instead of a reset; bounded by the same deadline.
        std::array<char, kDrainChunk> sink{};
        for (std::size_t left = length; left > 0;) {
            const auto [error, got] = co_await socket->async_read_some(asio::buffer(sink), kTuple);
            if (error) break;
            left -= std::min(left, got);
        }
    }
}

// The answer goes out at once; whatever the client sends is then taken in and dropped until it
// closes, so that it reads the answer rather than a reset, all within one short deadline.
asio::awaitable<void> ControlServer::answerRefused(Socket accepted, std::string reply) {
    const auto socket = std::make_shared<Socket>(std::move(accepted));
    Watchdog watchdog(socket);
    watchdog.arm(options_.refusedDeadline);
    const ControlFrame::Header replyHeader = ControlFrame::header(reply.size());
    const std::array<asio::const_buffer, 2> framed{asio::buffer(replyHeader), asio::buffer(reply)};
    if (const auto [error, written] = co_await asio::async_write(*socket, framed, kTuple); error) co_return;
    asio::error_code ignored;
    socket->shutdown(Socket::shutdown_send, ignored);
    std::array<char, kDrainChunk> sink{};
    for (;;) {
        const auto [error, got] = co_await socket->async_read_some(asio::buffer(sink), kTuple);
        if (error) break;
    }
    watchdog.cancel();
}

}  // namespace vorlane
