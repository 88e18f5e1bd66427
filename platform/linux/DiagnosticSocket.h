#pragma once
// A netlink socket for the kernel's socket diagnostics (sock_diag), kept open between
// questions: opening one costs four more system calls than a question.
#include <memory>

#include "platform/linux/Netlink.h"

namespace vorlane::platform::sockdiag {

// Opened at the first question, and closed after a failed one (it may hold part of an answer
// still, or be broken for good), so that the next question is asked on a fresh socket. "No such
// socket" (ENOENT) is an answer, not a failure. One conversation at a time: keep one per thread,
// or per caller that asks from one thread at a time.
class DiagnosticSocket {
public:
    DiagnosticSocket();
    ~DiagnosticSocket();
    DiagnosticSocket(const DiagnosticSocket&) = delete;
    DiagnosticSocket& operator=(const DiagnosticSocket&) = delete;

    // netlink::Socket::exchange() on the kept socket; a socket that cannot be opened fails the
    // question with its error number.
    int exchange(netlink::Request& request, const netlink::Visitor& visit);

private:
    std::unique_ptr<netlink::Socket> socket_;
};

}  // namespace vorlane::platform::sockdiag
