#pragma once
// A claim that one process at a time holds in a network namespace: a Unix socket bound to a
// name in the abstract namespace. Abstract names belong to the network namespace the socket was
// made in, and the kernel lets go of a name when its socket closes, which it does when the
// process ends, however it ends (a SIGKILL too): a claim never outlives its holder, and nothing
// is left on disk for anyone to clean up. Made in the network namespace of the calling thread;
// never inherited across an exec.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <variant>

#include "platform/linux/UniqueFd.h"

namespace vorlane::platform {

class NamespaceClaim {
public:
    // Another process holds the claim: its process id, found among the processes' descriptors
    // (0 where it cannot be found: a process of another process namespace, or one that ended
    // meanwhile).
    struct Held {
        pid_t holder = 0;
    };
    // Why the claim could not be asked for at all (no socket, a name too long).
    struct Failed {
        std::string reason;
    };

    // The claim on `name` (1 to 107 bytes), held until the object goes.
    static std::variant<NamespaceClaim, Held, Failed> take(std::string_view name);

    NamespaceClaim(NamespaceClaim&&) noexcept = default;
    NamespaceClaim& operator=(NamespaceClaim&&) noexcept = default;

private:
    explicit NamespaceClaim(UniqueFd socket) : socket_(std::move(socket)) {}
    UniqueFd socket_;
};

}  // namespace vorlane::platform
