#include "platform/SocketConnect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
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
    // The connection's state answers in one call; the error is asked for only once it failed.
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return lastError();
    switch (info.tcpi_state) {
        case TCP_SYN_SENT:
        case TCP_SYN_RECV: return std::nullopt;
        case TCP_CLOSE: break;
        default: return std::error_code();  // established, or already past it (the peer ended)
    }
    int failure = 0;
    length = sizeof failure;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) return lastError();
    // A closed socket without a pending error was never connected (or its error was taken).
    return std::error_code(failure != 0 ? failure : ENOTCONN, std::system_category());
}

}  // namespace vorlane::platform
