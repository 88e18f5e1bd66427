#include "testkit/ScriptedPeer.h"

#include "testkit/ProxyPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace vorlane::testkit {
namespace {

constexpr int kWaitMilliseconds = 10'000;  // every single wait of the script

// Waits until `fd` is readable (or writable); false on time-out or when the peer is stopped.
bool waitFor(int fd, short events, int stopFd) {
    pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    if (::poll(fds, 2, kWaitMilliseconds) <= 0) return false;
    if (fds[1].revents != 0) return false;
    return fds[0].revents != 0;
}

}  // namespace

ScriptedPeer::ScriptedPeer(std::vector<Step> script) {
    const auto listener = listenOnLoopback(4);
    listener_ = listener.fd;
    port_ = listener.port;
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("scripted peer cannot make a pipe");
    thread_ = std::thread([this, script = std::move(script)]() mutable { play(std::move(script)); });
}

ScriptedPeer::~ScriptedPeer() {
    if (stopPipe_[1] >= 0) (void)::write(stopPipe_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : {listener_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0) ::close(fd);
}

Bytes ScriptedPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool ScriptedPeer::finish() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return completed_;
}

void ScriptedPeer::play(std::vector<Step> script) {
    if (!waitFor(listener_, POLLIN, stopPipe_[0])) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    bool ok = true;
    for (const auto& step : script) {
        if (!ok) break;
        switch (step.kind) {
            case Step::Kind::read: {
                std::size_t missing = step.count;
                while (ok && missing > 0) {
                    std::uint8_t buffer[4096];
                    ok = waitFor(client, POLLIN, stopPipe_[0]);
                    const auto count = ok ? ::recv(client, buffer, std::min(missing, sizeof buffer), 0) : -1;
                    ok = count > 0;
                    if (!ok) break;
                    std::lock_guard lock(mutex_);
                    received_.insert(received_.end(), buffer, buffer + count);
                    missing -= static_cast<std::size_t>(count);
                }
                break;
            }
            case Step::Kind::send: {
                std::size_t offset = 0;
                while (ok && offset < step.bytes.size()) {
                    ok = waitFor(client, POLLOUT, stopPipe_[0]);
                    const auto count =
                        ok ? ::send(client, step.bytes.data() + offset, step.bytes.size() - offset, MSG_NOSIGNAL) : -1;
                    ok = count > 0;
                    if (ok) offset += static_cast<std::size_t>(count);
                }
                break;
            }
            case Step::Kind::pause:
                std::this_thread::sleep_for(std::chrono::milliseconds(step.count));
                break;
            case Step::Kind::close: break;
            case Step::Kind::hold: {
                // Silent: wait for the client to go away (or for the peer to be destroyed).
                std::uint8_t byte;
                while (waitFor(client, POLLIN, stopPipe_[0]) && ::recv(client, &byte, 1, 0) > 0) {
                    std::lock_guard lock(mutex_);
                    received_.push_back(byte);
                }
                break;
            }
        }
        if (step.kind == Step::Kind::close) break;
    }
    ::close(client);
    std::lock_guard lock(mutex_);
    completed_ = ok;
}

}  // namespace vorlane::testkit
