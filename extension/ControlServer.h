#pragma once
// The daemon's end of the control socket: a local stream socket on which each connection
// carries one framed request and gets one framed reply.
//
// Who may talk: the kernel's record of the connecting process (SO_PEERCRED) must show root or
// a user the configuration allows; anyone else gets the `refused` answer and nothing more (and is
// logged once per user). The socket's folder is root's and not writable by others; the socket
// itself is open to every user (0666), so that a user who is not served learns why, or 0660 for
// the configured group. A request longer than the limit is refused on its length,
// before anything is allocated for it. Each connection must deliver its request within the read
// deadline; at most `maximumConnections` are served at once, later ones wait in the backlog.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "platform/Logger.h"

namespace vorlane {

class ControlServer : public std::enable_shared_from_this<ControlServer> {
public:
    // The reply document, or absent to close without one.
    using Reply = std::function<void(std::optional<std::string> reply)>;

    struct Handlers {
        // Answers one request document; `reply` is called exactly once, from any thread.
        std::function<void(std::string request, Reply reply)> answer;
        // The answer to a request announced longer than the limit (never read).
        std::function<std::string()> oversized;
        // The answer to a user the daemon does not serve (the request is never read); absent:
        // such a connection is closed without an answer.
        std::function<std::string(uid_t)> refused;
    };

    struct Options {
        std::string socketPath;
        std::optional<gid_t> socketGroup;
        std::function<bool(uid_t)> serves;
        std::chrono::milliseconds readDeadline{10'000};
        std::chrono::milliseconds writeDeadline{10'000};
        std::size_t maximumConnections = 32;
    };

    static std::shared_ptr<ControlServer> create(asio::any_io_executor executor, Options options, Handlers handlers,
                                                 platform::Logger& log);

    // Prepares the folder, replaces a stale socket and starts listening. Throws
    // std::system_error when the folder is unsafe or another daemon listens at the path.
    void start();
    // Stops accepting and removes the socket, when this server made it (never the socket of
    // another daemon that refused to give up its place); connections in flight end on their own.
    void stop();

    ControlServer(asio::any_io_executor executor, Options options, Handlers handlers, platform::Logger& log);

private:
    using Socket = asio::local::stream_protocol::socket;

    void prepareFolder() const;
    void replaceStaleSocket() const;
    asio::awaitable<void> acceptLoop();
    // Serves one connection; with `fixed`, answers it without reading the request.
    asio::awaitable<void> serve(Socket socket, std::optional<std::string> fixed = std::nullopt);
    asio::awaitable<std::optional<std::string>> answer(std::string request);
    void connectionEnded();
    void refuse(uid_t uid);

    asio::any_io_executor executor_;
    asio::strand<asio::any_io_executor> strand_;
    const Options options_;
    const Handlers handlers_;
    platform::Logger& log_;

    // On the strand only.
    std::optional<asio::local::stream_protocol::acceptor> acceptor_;
    asio::steady_timer slotFreed_;  // waited on while every slot is taken
    std::size_t active_ = 0;
    std::set<uid_t> refusedUsers_;
    bool stopped_ = false;

    std::atomic<bool> ownsSocket_{false};  // the socket file is the one this server bound
};

}  // namespace vorlane
