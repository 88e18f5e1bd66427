#include "platform/SocketConnect.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace vorlane::platform {
namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

}  // namespace

UniqueFd openNonBlockingStreamSocket(bool ipv6, std::error_code& error) {
    UniqueFd socket(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    error = socket ? std::error_code() : lastError();
    return socket;
}

std::error_code startConnect(int descriptor, const void* address, std::size_t length) {
    if (::connect(descriptor, static_cast<const sockaddr*>(address), static_cast<socklen_t>(length)) == 0) return {};
    // EINTR: the connect goes on in the background, as EINPROGRESS says.
    if (errno == EINPROGRESS || errno == EINTR) return std::make_error_code(std::errc::operation_in_progress);
    return lastError();
}

std::optional<std::error_code> connectOutcome(int descriptor) {
    pollfd ready{descriptor, POLLOUT, 0};
    const int count = ::poll(&ready, 1, 0);
    if (count < 0) return errno == EINTR ? std::nullopt : std::optional<std::error_code>(lastError());
    if (count == 0) return std::nullopt;
    int failure = 0;
    socklen_t length = sizeof failure;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) return lastError();
    return failure == 0 ? std::error_code() : std::error_code(failure, std::system_category());
}

}  // namespace vorlane::platform
