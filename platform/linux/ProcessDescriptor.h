#pragma once
// A process descriptor (pidfd): a handle on one process that never stands for a later process
// given the same id. What the kernel tells through one, without the text of a /proc file.
#include <cstdint>
#include <optional>

#include "platform/ProcessTable.h"
#include "platform/linux/UniqueFd.h"

namespace vorlane::platform::pidfd {

// A descriptor of the process that has the id now; empty when none has (or the kernel gives
// none).
UniqueFd open(std::int32_t pid);

// The real user id of the process, asked with PIDFD_GET_INFO (Linux 6.13 and later).
struct User {
    bool supported = false;             // false: this kernel cannot tell; ask another way
    std::optional<std::uint32_t> user;  // absent when the process has been reaped
};
User realUser(int descriptor);

// The process's descriptor `fd` looked at through a copy of it, taken and closed again (needs
// the right to trace the process: root, or the same user where the system allows it). Not
// looked when the copy is refused, where taking it would change the socket's traffic class
// (version 1 net_cls or net_prio controllers in use), or where the kernel cannot tell the
// socket's network namespace.
SocketLook loopbackPortsAt(int descriptor, int fd);

// The network namespace of socket `fd` (SO_NETNS_COOKIE); absent where the kernel cannot tell.
std::optional<std::uint64_t> networkOf(int fd);
// The calling thread's, through a socket made for the question.
std::optional<std::uint64_t> currentNetwork();

// A copy of the process's descriptor `fd`, under the same conditions; empty when refused.
UniqueFd copyOf(int descriptor, int fd);

}  // namespace vorlane::platform::pidfd
