#pragma once
// Local (Unix-domain) stream sockets for the engine's control channel: who is on the other end,
// and a small blocking client whose every step is bounded by one deadline.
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

    static LocalStream connect(const std::string& path, Deadline deadline);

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
    int descriptor() const { return fd_; }

private:
    explicit LocalStream(int fd) : fd_(fd) {}
    void wait(short events, Deadline deadline) const;

    int fd_ = -1;
};

}  // namespace vorlane::platform
