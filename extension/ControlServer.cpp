#include "extension/ControlServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <array>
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
    if ((info.st_mode & kOthersMayWrite) && ::chmod(folder.c_str(), info.st_mode & 07777 & ~kOthersMayWrite) != 0)
        fail(errno, "narrow " + folder);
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
        std::optional<std::string> fixed;
        if (!peer || !options_.serves(peer->uid)) {
            if (peer) refuse(peer->uid);
            if (!peer || !handlers_.refused) {
                asio::error_code ignored;
                socket.close(ignored);
                continue;
            }
            fixed = handlers_.refused(peer->uid);
        }
        ++active_;
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serve(std::move(socket), std::move(fixed)),
                       [self = shared_from_this()](std::exception_ptr) { self->connectionEnded(); });
    }
}

void ControlServer::refuse(uid_t uid) {
    if (refusedUsers_.insert(uid).second)
        log_.error("refused a control connection from user " + std::to_string(uid) + ", which the engine does not serve");
}

void ControlServer::connectionEnded() {
    asio::post(strand_, [self = shared_from_this()] {
        --self->active_;
        self->slotFreed_.cancel();
    });
}

asio::awaitable<std::optional<std::string>> ControlServer::answer(std::string request) {
    // Most answers (a status) come back before the handler returns: they are taken at once.
    // Later ones resume this coroutine through the callback bridge.
    struct Pending {
        std::mutex lock;
        bool answered = false;
        std::optional<std::string> reply;
        FlowCall::ValueCompletion<std::optional<std::string>> resume;
    };
    auto pending = std::make_shared<Pending>();
    handlers_.answer(std::move(request), [pending](std::optional<std::string> reply) {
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

// One connection: its request, then its reply. A watchdog closes the socket when a deadline
// passes, which ends whatever read or write waits on it; it is armed once for the request and
// once for the reply rather than raced against every operation.
asio::awaitable<void> ControlServer::serve(Socket accepted, std::optional<std::string> fixed) {
    const auto socket = std::make_shared<Socket>(std::move(accepted));
    asio::steady_timer watchdog(socket->get_executor());
    auto arm = [&watchdog, weak = std::weak_ptr<Socket>(socket)](std::chrono::milliseconds limit) {
        watchdog.expires_after(limit);  // a wait still pending ends as aborted
        watchdog.async_wait([weak](const asio::error_code& error) {
            const auto held = weak.lock();
            if (error || !held) return;
            asio::error_code ignored;
            held->close(ignored);
        });
    };

    arm(options_.readDeadline);
    ControlFrame::Header header{};
    if (const auto [error, read] = co_await asio::async_read(*socket, asio::buffer(header), kTuple); error) co_return;

    const std::size_t length = ControlFrame::bodyLength(header);
    std::optional<std::string> reply;
    // A request that is not read (too long, or from a user not served) is drained after the
    // answer.
    const bool unread = fixed || length > ControlFrame::kMaxRequestBytes;
    if (fixed) {
        reply = std::move(fixed);
    } else if (unread) {
        reply = handlers_.oversized();
    } else {
        std::string request(length, '\0');
        if (const auto [error, read] = co_await asio::async_read(*socket, asio::buffer(request), kTuple); error) co_return;
        watchdog.cancel();  // the answer takes what it takes: a check waits for its probes
        reply = co_await answer(std::move(request));
    }
    if (!reply) co_return;

    arm(options_.writeDeadline);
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

}  // namespace vorlane
