#include "platform/KernelPipe.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

namespace vorlane::platform {
namespace {

constexpr unsigned kSpliceFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::system_category(), what); }

}  // namespace

KernelPipe KernelPipe::open(std::size_t wantedCapacity) {
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) fail("pipe");
    UniqueFd read(ends[0]);
    UniqueFd write(ends[1]);
    if (wantedCapacity > kDefaultCapacity) {
        // Refused beyond the size limit or the user's page budget: the default pipe still works.
        (void)::fcntl(write.get(), F_SETPIPE_SZ, static_cast<int>(wantedCapacity));
    }
    const int capacity = ::fcntl(write.get(), F_GETPIPE_SZ);
    if (capacity <= 0) fail("pipe size");
    return KernelPipe(std::move(read), std::move(write), static_cast<std::size_t>(capacity));
}

SpliceStep splice(int from, int to, std::size_t maximum) {
    for (;;) {
        const ssize_t moved = ::splice(from, nullptr, to, nullptr, maximum, kSpliceFlags);
        if (moved > 0) return SpliceStep{static_cast<std::size_t>(moved), false, false};
        if (moved == 0) return SpliceStep{0, false, true};
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return SpliceStep{0, true, false};
        fail("splice");
    }
}

KernelPipe PipePool::acquire() {
    {
        const std::lock_guard guard(mutex_);
        if (!idle_.empty()) {
            KernelPipe pipe = std::move(idle_.back());
            idle_.pop_back();
            return pipe;
        }
    }
    return KernelPipe::open(wantedCapacity_);
}

void PipePool::giveBack(KernelPipe pipe) {
    const std::lock_guard guard(mutex_);
    if (idle_.size() < idleLimit_) idle_.push_back(std::move(pipe));
}

std::size_t PipePool::idleCount() const {
    const std::lock_guard guard(mutex_);
    return idle_.size();
}

}  // namespace vorlane::platform
