#pragma once
// Local (Unix-domain) stream sockets for the engine's control channel: who is on the other end,
// and a small client whose every step is bounded by one deadline, or, for callers that wait on
// an event loop, takes only what is there without waiting.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace vorlane::platform {

// The process on the other end of a connected local socket, as the kernel recorded it when
// that process connected or started listening.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    friend bool operator==(const PeerCredentials&, const PeerCredentials&) = default;
};

// Absent when `fd` is no connected local socket.
std::optional<PeerCredentials> peerCredentials(int fd);

// A connected local stream socket. Every operation waits at most until the deadline and throws
// std::system_error: ETIMEDOUT when the deadline passes, else the system's error (ENOENT or
// ECONNREFUSED when nobody listens at the path). Writing to a peer that has gone raises EPIPE,
// never a signal.
class LocalStream {
public:
    using Deadline = std::chrono::steady_clock::time_point;
    enum class Readiness { toReceive, toSend };

    static LocalStream connect(const std::string& path, Deadline deadline);
    // Connects without waiting; absent while the listener's queue of connections is full (try
    // again later). Throws as connect does.
    static std::optional<LocalStream> tryConnect(const std::string& path);
    // Whether a listener takes connections at `path` (one whose queue is full included), asked
    // without waiting; the connection made to ask is closed at once.
    static bool answers(const std::string& path);

    LocalStream(LocalStream&& other) noexcept;
    LocalStream& operator=(LocalStream&& other) noexcept;
    LocalStream(const LocalStream&) = delete;
    LocalStream& operator=(const LocalStream&) = delete;
    ~LocalStream();

    PeerCredentials peer() const;
    void sendAll(std::span<const char> bytes, Deadline deadline);
    // Fills the whole buffer; returns how many bytes arrived before the peer closed (less than
    // the buffer's size only at the end of the stream).
    std::size_t receiveAll(std::span<char> buffer, Deadline deadline);
    // Tells the peer nothing more will be sent.
    void finishSending();

    // The steps that never wait: what the socket takes or has now. sendSome returns how many
    // bytes went (0 when none could); receiveSome is absent when nothing has arrived, 0 at the
    // end of the stream.
    std::size_t sendSome(std::span<const char> bytes);
    std::optional<std::size_t> receiveSome(std::span<char> buffer);
    // Waits until a step of that kind can go on (or the socket failed), at most until the
    // deadline.
    void waitUntil(Readiness readiness, Deadline deadline) const;
    int descriptor() const { return fd_; }

private:
    explicit LocalStream(int fd) : fd_(fd) {}

    int fd_ = -1;
};

}  // namespace vorlane::platform
