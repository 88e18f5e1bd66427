#pragma once
// The calling thread's file-system identity taken as a user's for as long as the object lives:
// its file-system user and group, its supplementary groups, and no capability that passes over
// file permissions (reading or searching what the user may not, owning what the user does not);
// so that a path it looks up or a file it opens is looked up or opened exactly as that user
// would, and a folder the user cannot search hides its files as a missing one does. Per thread,
// through the raw system calls (the C library changes the groups of every thread of the
// process); restored as it was when the object goes. Taking another user's identity needs
// CAP_SETUID and CAP_SETGID; without them the thread is left as it was (taken() says so).
#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace vorlane::platform {

class ThreadFileIdentity {
public:
    explicit ThreadFileIdentity(std::uint32_t user);
    ~ThreadFileIdentity();
    ThreadFileIdentity(const ThreadFileIdentity&) = delete;
    ThreadFileIdentity& operator=(const ThreadFileIdentity&) = delete;

    // Whether the thread now looks at files as the user (also where it already did).
    bool taken() const { return taken_; }

private:
    struct Capabilities {
        std::uint32_t effective[2] = {};
        std::uint32_t permitted[2] = {};
        std::uint32_t inheritable[2] = {};
    };
    void restore();

    bool taken_ = false;
    bool changed_ = false;
    uid_t fsuid_ = 0;
    gid_t fsgid_ = 0;
    std::vector<gid_t> groups_;
    Capabilities capabilities_;
};

}  // namespace vorlane::platform
