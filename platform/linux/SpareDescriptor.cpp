#include "platform/SpareDescriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlane::platform {
namespace {

// At most this many reads of what a refused client sent before its answer.
constexpr int kDrainReads = 16;

int openSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

SpareDescriptor::SpareDescriptor() : spare_(openSpare()) {}

SpareDescriptor::~SpareDescriptor() {
    if (spare_ >= 0) ::close(spare_);
}

SpareDescriptor::Refusals SpareDescriptor::refuseWaiting(int listener, std::string_view answer) {
    const std::lock_guard guard(mutex_);
    Refusals result;
    std::size_t& refused = result.refused;
    for (;;) {
        // Only a connection that is already waiting: the listener may be in blocking mode.
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 0) != 1 || (waiting.revents & POLLIN) == 0) break;
        if (spare_ < 0) spare_ = openSpare();
        if (spare_ < 0) {
            result.stillWaiting = true;  // someone else holds every descriptor
            break;
        }
        ::close(spare_);
        spare_ = -1;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            spare_ = openSpare();
            result.stillWaiting = true;
            break;
        }
        // What the client sent already is read first, so that the close does not reset the
        // connection under the answer.
        char discard[4096];
        for (int reads = 0; reads < kDrainReads && ::recv(connection, discard, sizeof discard, MSG_DONTWAIT) > 0; ++reads) {
        }
        (void)::send(connection, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(connection, SHUT_WR);
        ::close(connection);
        ++refused;
        spare_ = openSpare();
    }
    return result;
}

}  // namespace vorlane::platform
