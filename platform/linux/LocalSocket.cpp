#include "platform/LocalSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vorlane::platform {
namespace {

[[noreturn]] void fail(int error, const char* what) { throw std::system_error(error, std::system_category(), what); }

int remainingMilliseconds(LocalStream::Deadline deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 1'000'000 ? 1'000'000 : static_cast<int>(left.count());
}

}  // namespace

std::optional<PeerCredentials> peerCredentials(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    if (credentials.pid == 0) return std::nullopt;  // not connected
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

LocalStream LocalStream::connect(const std::string& path, Deadline deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) fail(ENAMETOOLONG, "control socket path");
    std::memcpy(address.sun_path, path.data(), path.size());

    // Blocking while connecting: a local connect waits only for room in the listener's backlog,
    // and the send time-out bounds that wait.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail(errno, "socket");
    LocalStream stream(fd);
    const int milliseconds = remainingMilliseconds(deadline);
    if (milliseconds == 0) fail(ETIMEDOUT, "connect");
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) fail(errno, "connect");
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR) continue;
        fail(errno == EAGAIN ? ETIMEDOUT : errno, "connect");
    }
    const timeval none{};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) fail(errno, "connect");
    return stream;
}

std::optional<LocalStream> LocalStream::tryConnect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) fail(ENAMETOOLONG, "control socket path");
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) fail(errno, "socket");
    LocalStream stream(fd);
    // A local connect completes at once, or fails with EAGAIN while the listener's queue is full.
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return std::nullopt;
        fail(errno, "connect");
    }
    return stream;
}

bool LocalStream::answers(const std::string& path) {
    try {
        tryConnect(path);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

LocalStream::LocalStream(LocalStream&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LocalStream& LocalStream::operator=(LocalStream&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

LocalStream::~LocalStream() {
    if (fd_ >= 0) ::close(fd_);
}

PeerCredentials LocalStream::peer() const {
    const auto credentials = peerCredentials(fd_);
    if (!credentials) fail(ENOTCONN, "peer credentials");
    return *credentials;
}

void LocalStream::waitUntil(Readiness readiness, Deadline deadline) const {
    const short events = readiness == Readiness::toReceive ? POLLIN : POLLOUT;
    for (;;) {
        pollfd entry{fd_, events, 0};
        const int ready = ::poll(&entry, 1, remainingMilliseconds(deadline));
        if (ready > 0) return;  // readiness or an error: the next call reports which
        if (ready == 0) fail(ETIMEDOUT, "control socket");
        if (errno != EINTR) fail(errno, "poll");
    }
}

void LocalStream::sendAll(std::span<const char> bytes, Deadline deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) fail(errno, "send");
        waitUntil(Readiness::toSend, deadline);
    }
}

std::size_t LocalStream::receiveAll(std::span<char> buffer, Deadline deadline) {
    std::size_t received = 0;
    while (received < buffer.size()) {
        const ssize_t n = ::recv(fd_, buffer.data() + received, buffer.size() - received, 0);
        if (n > 0) {
            received += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) fail(errno, "receive");
        waitUntil(Readiness::toReceive, deadline);
    }
    return received;
}

std::size_t LocalStream::sendSome(std::span<const char> bytes) {
    for (;;) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return 0;
        fail(errno, "send");
    }
}

std::optional<std::size_t> LocalStream::receiveSome(std::span<char> buffer) {
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return std::nullopt;
        fail(errno, "receive");
    }
}

void LocalStream::finishSending() { ::shutdown(fd_, SHUT_WR); }

}  // namespace vorlane::platform
