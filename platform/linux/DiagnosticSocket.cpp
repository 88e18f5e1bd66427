#include "platform/linux/DiagnosticSocket.h"

#include <linux/netlink.h>

#include <cerrno>
#include <system_error>

namespace vorlane::platform::sockdiag {

DiagnosticSocket::DiagnosticSocket() = default;
DiagnosticSocket::~DiagnosticSocket() = default;

int DiagnosticSocket::exchange(netlink::Request& request, const netlink::Visitor& visit) {
    if (!socket_) {
        try {
            socket_ = std::make_unique<netlink::Socket>(NETLINK_SOCK_DIAG);
        } catch (const std::system_error& error) {
            return error.code().value() != 0 ? error.code().value() : EIO;
        }
    }
    const int error = socket_->exchange(request, visit);
    if (error != 0 && error != ENOENT) socket_.reset();
    return error;
}

}  // namespace vorlane::platform::sockdiag
