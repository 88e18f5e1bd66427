#pragma once
// A claim that one process at a time holds in a network namespace, and that only root can hold:
// an exclusive lock (flock) on a file named by the network namespace's identity (the device and
// inode of the calling thread's namespace), in a folder of root's own that no other user can
// change, reach through a link or put anything in. The kernel lets go of a lock when its holder
// ends, however it ends (a SIGKILL too): a claim never outlives its holder. The lock's
// descriptor is never inherited across an exec. What another user binds, locks or names anywhere
// else never meets the claim.
#include <sys/types.h>

#include <string>
#include <variant>

#include "platform/linux/UniqueFd.h"

namespace vorlane::platform {

class NamespaceClaim {
public:
    // Another process holds the claim: its process id, as the kernel's table of locks names it
    // (0 where it cannot be named: a process of another process namespace, or one that ended
    // meanwhile).
    struct Held {
        pid_t holder = 0;
    };
    // Why the claim could not be asked for at all (not root, a folder that is not root's own).
    struct Failed {
        std::string reason;
    };

    // The claim of the calling thread's network namespace among those kept in `folder` (an
    // absolute path; made, mode 0700, where it is missing, its parent too), held until the object
    // goes. The folder must be this process's user's (root's), closed to everyone else, and each
    // folder above it root's and changeable by no one else (or sticky, as /tmp is).
    static std::variant<NamespaceClaim, Held, Failed> take(const std::string& folder);

    NamespaceClaim(NamespaceClaim&&) noexcept = default;
    NamespaceClaim& operator=(NamespaceClaim&&) noexcept;
    ~NamespaceClaim();

private:
    NamespaceClaim(UniqueFd folder, std::string name, UniqueFd lock)
        : folder_(std::move(folder)), name_(std::move(name)), lock_(std::move(lock)) {}
    // Lets go: the file goes first (a taker that opened it meanwhile finds the name leads to
    // another file once it holds the lock, and tries again), then the lock.
    void release() noexcept;

    UniqueFd folder_;
    std::string name_;
    UniqueFd lock_;
};

}  // namespace vorlane::platform
