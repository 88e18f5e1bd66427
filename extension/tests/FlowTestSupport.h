#pragma once
// An I/O thread for session tests, and small helpers for their bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "engine/support/Bytes.h"
#include "testkit/Eventually.h"

namespace vorlane::testsupport {

// Runs an io_context on one thread for the life of the object.
class IOThread {
public:
    IOThread() : thread_([this] { io_.run(); }) {}
    ~IOThread() {
        work_.reset();
        io_.stop();
        thread_.join();
    }
    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::any_io_executor strand() { return asio::make_strand(io_); }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::thread thread_;
};

// A loopback TCP server that the test drives step by step with blocking, bounded calls: the
// destination (or the far side) of a relayed flow.
class LoopbackServer {
public:
    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("loopback server");
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackServer() {
        if (peer_ >= 0) ::close(peer_);
        ::close(listener_);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }

    bool accept(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        if (!ready(listener_, limit)) return false;
        peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return peer_ >= 0;
    }
    // Reads until `count` bytes came, the client finished sending, or the limit passed.
    std::string receive(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::string out;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (out.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ready(peer_, left)) break;
            char buffer[65536];
            const ssize_t got = ::recv(peer_, buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (got <= 0) {
                ended_ = true;
                break;
            }
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }
    // Whether the client finished sending (or reset) within the limit; bytes before it are kept.
    bool receivesEnd(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!ended_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ready(peer_, left)) return false;
            char buffer[65536];
            const ssize_t got = ::recv(peer_, buffer, sizeof buffer, 0);
            if (got <= 0)
                ended_ = true;
            else
                extra_.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }
    const std::string& extra() const { return extra_; }
    void send(std::string_view data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(peer_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    void shutdownWrite() { ::shutdown(peer_, SHUT_WR); }
    // The accepted connection's descriptor, for the caller to own.
    int takePeer() { return std::exchange(peer_, -1); }
    // A blocking client connected to this server, as the app's end; the caller closes it.
    int connectClient() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
        return fd;
    }
    void closePeer() {
        ::close(peer_);
        peer_ = -1;
    }

private:
    static bool ready(int fd, std::chrono::milliseconds limit) {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(limit.count())) == 1;
    }

    int listener_ = -1;
    int peer_ = -1;
    std::uint16_t port_ = 0;
    bool ended_ = false;
    std::string extra_;
};

// Waits at most `limit` until every one of `objects` is freed; whether they all were. A session
// closed by its test ends on its I/O thread, so the thread must outlive this wait.
template <class T>
bool allFreed(const std::vector<std::weak_ptr<T>>& objects, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return testkit::eventually(
        [&] {
            for (const auto& object : objects)
                if (!object.expired()) return false;
            return true;
        },
        limit);
}

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace vorlane::testsupport
