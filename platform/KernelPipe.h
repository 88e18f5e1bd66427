#pragma once
// Moving bytes between two sockets inside the kernel: a pipe between them, filled from one
// socket and drained into the other with splice(2), so the bytes never pass through this
// process. Pipes are pooled: making one and sizing it costs more system calls than a small
// message takes to relay.
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/linux/UniqueFd.h"

namespace vorlane::platform {

// A nonblocking pipe and the bytes it holds at most.
class KernelPipe {
public:
    // The kernel's default pipe: 16 pages.
    static constexpr std::size_t kDefaultCapacity = 65536;
    // A pipe of `wantedCapacity` bytes when the kernel grants it (F_SETPIPE_SZ), else one of the
    // default size: an unprivileged user's pipes share a budget of pages
    // (/proc/sys/fs/pipe-user-pages-soft), and a refused size is no failure. Throws
    // std::system_error when no pipe can be made at all (out of descriptors).
    static KernelPipe open(std::size_t wantedCapacity = kDefaultCapacity);

    int readEnd() const { return read_.get(); }
    int writeEnd() const { return write_.get(); }
    std::size_t capacity() const { return capacity_; }

private:
    KernelPipe(UniqueFd read, UniqueFd write, std::size_t capacity)
        : read_(std::move(read)), write_(std::move(write)), capacity_(capacity) {}
    UniqueFd read_;
    UniqueFd write_;
    std::size_t capacity_;
};

// What one splice call did.
struct SpliceStep {
    std::size_t moved = 0;
    bool wouldBlock = false;  // nothing to read, or no room to write, right now
    bool ended = false;       // the source socket has finished sending
};

// Moves at most `maximum` bytes from `from` to `to`, one of which is a pipe, without blocking.
// Throws std::system_error for every failure other than "would block".
SpliceStep splice(int from, int to, std::size_t maximum);

// Pipes ready for use, shared by the relays of one program. Safe from any thread.
class PipePool {
public:
    // 1 MiB: the most an unprivileged process may ask for by default (/proc/sys/fs/pipe-max-size).
    static constexpr std::size_t kLargeCapacity = 1 << 20;
    static constexpr std::size_t kDefaultIdleLimit = 8;

    explicit PipePool(std::size_t wantedCapacity = kLargeCapacity, std::size_t idleLimit = kDefaultIdleLimit)
        : wantedCapacity_(wantedCapacity), idleLimit_(idleLimit) {}

    // An idle pipe, or a new one. Throws as KernelPipe::open does.
    KernelPipe acquire();
    // Takes back an empty pipe; beyond the idle limit it is closed, so that idle pipes never
    // hold much of the user's pipe budget. A pipe that still holds bytes must not come back.
    void giveBack(KernelPipe pipe);
    std::size_t idleCount() const;

private:
    const std::size_t wantedCapacity_;
    const std::size_t idleLimit_;
    mutable std::mutex mutex_;
    std::vector<KernelPipe> idle_;
};

}  // namespace vorlane::platform
