#pragma once
// The daemon's end of the control socket: a local stream socket on which each connection
// carries one framed request and gets one framed reply.
//
// Who may talk: the kernel's record of the connecting process (SO_PEERCRED) must show root or
// a user the configuration allows; anyone else gets the `refused` answer the moment it is
// accepted, without a slot and without its request being read (and is logged once per user).
// The socket's folder is root's and not writable by others; the socket itself is open to every
// user (0666), so that a user who is not served learns why, or 0660 for the configured group. A
// request longer than the limit is refused on its length, before anything is allocated for it.
//
// No one user can keep the others waiting: a connection must begin its request within the idle
// deadline and deliver all of it within the read deadline; at most `maximumConnections` are
// served at once (later ones wait in the backlog), and at most `maximumPerUser` of them belong to
// one user other than root (that user's further connections are closed at once). Connections of
// users who are not served take no slot: at most `maximumRefused` of them are answered at once,
// each within `refusedDeadline`, and further ones are closed at once.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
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
        // Answers one request document of the user `peer` (as the kernel names the connecting
        // process's); `reply` is called exactly once, from any thread.
        std::function<void(std::string request, uid_t peer, Reply reply)> answer;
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
        // From the accept to the first bytes of the request, and to its last byte.
        std::chrono::milliseconds idleDeadline{2'000};
        std::chrono::milliseconds readDeadline{10'000};
        std::chrono::milliseconds writeDeadline{10'000};
        std::size_t maximumConnections = 32;
        std::size_t maximumPerUser = 4;
        // The answer to a user who is not served, and its drain.
        std::chrono::milliseconds refusedDeadline{1'000};
        std::size_t maximumRefused = 8;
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
    // Serves one connection of the served user `peer`.
    asio::awaitable<void> serve(Socket socket, uid_t peer);
    // Answers a user who is not served with `reply`, without reading the request.
    asio::awaitable<void> answerRefused(Socket socket, std::string reply);
    asio::awaitable<std::optional<std::string>> answer(std::string request, uid_t peer);
    void connectionEnded(uid_t uid);
    void refusedEnded();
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
    std::map<uid_t, std::size_t> activeOf_;  // served connections per user
    std::size_t refusedActive_ = 0;
    std::set<uid_t> refusedUsers_;
    bool stopped_ = false;

    std::atomic<bool> ownsSocket_{false};  // the socket file is the one this server bound
};

}  // namespace vorlane
