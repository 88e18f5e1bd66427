#include "platform/SocketReceive.h"

#include <sys/socket.h>

#include <cerrno>

namespace vorlane::platform {

std::size_t receiveNow(int descriptor, void* data, std::size_t size, std::error_code& error) {
    for (;;) {
        const ssize_t received = ::recv(descriptor, data, size, MSG_DONTWAIT);
        if (received >= 0) {
            error.clear();
            return static_cast<std::size_t>(received);
        }
        if (errno == EINTR) continue;
        error = (errno == EAGAIN || errno == EWOULDBLOCK) ? std::make_error_code(std::errc::operation_would_block)
                                                           : std::error_code(errno, std::system_category());
        return 0;
    }
}

}  // namespace vorlane::platform
