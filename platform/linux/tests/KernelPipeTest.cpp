// Pipes for the kernel relay: the size asked for when the kernel grants it, the default size
// (never a failure) when it refuses, and a pool that hands the same pipes out again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "platform/KernelPipe.h"
#include "platform/linux/tests/InChild.h"

namespace vorlane::platform {
namespace {

constexpr uid_t kNobody = 65534;

std::size_t pipeMaxSize() {
    std::size_t size = 0;
    std::ifstream("/proc/sys/fs/pipe-max-size") >> size;
    return size;
}

TEST(KernelPipeTest, AnUnprivilegedAskBeyondTheLimitGetsTheDefaultPipe) {
    // Beyond pipe-max-size only a privileged process is granted; anyone else keeps the default.
    const std::size_t tooLarge = pipeMaxSize() * 2;
    ASSERT_GT(tooLarge, KernelPipe::kDefaultCapacity);
    const auto result = testing::inChild([tooLarge]() -> std::string {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return "cannot become nobody";
        const auto refused = KernelPipe::open(tooLarge);
        if (refused.capacity() != KernelPipe::kDefaultCapacity) return "refused size gave " + std::to_string(refused.capacity());
        const auto granted = KernelPipe::open(PipePool::kLargeCapacity);
        if (granted.capacity() != PipePool::kLargeCapacity) return "large size gave " + std::to_string(granted.capacity());
        return "ok";
    });
    EXPECT_EQ(result, "ok");
}

TEST(KernelPipeTest, ThePoolHandsIdlePipesOutAgainUpToItsLimit) {
    PipePool pool(PipePool::kLargeCapacity, 2);
    auto first = pool.acquire();
    EXPECT_EQ(first.capacity(), PipePool::kLargeCapacity);
    const int firstEnd = first.readEnd();
    pool.giveBack(std::move(first));
    auto again = pool.acquire();
    EXPECT_EQ(again.readEnd(), firstEnd);

    auto second = pool.acquire();
    auto third = pool.acquire();
    pool.giveBack(std::move(again));
    pool.giveBack(std::move(second));
    pool.giveBack(std::move(third));  // beyond the limit: closed
    EXPECT_EQ(pool.idleCount(), 2u);
}

}  // namespace
}  // namespace vorlane::platform
