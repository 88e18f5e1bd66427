#include "platform/ThreadName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

namespace vorlane::platform {
namespace {

// A thread that names itself is listed under the first 15 bytes of that name, whole (no line
// end), beside the thread that lists.
TEST(ThreadName, AThreadIsListedUnderTheNameItGaveItself) {
    std::promise<void> named;
    std::promise<void> release;
    std::thread worker([&, done = release.get_future()] {
        nameThisThread("vorlane-listed-worker");
        named.set_value();
        done.wait();
    });
    named.get_future().wait();
    const auto names = threadNamesOfThisProcess();
    release.set_value();
    worker.join();

    EXPECT_EQ(std::count(names.begin(), names.end(), "vorlane-listed-"), 1) << ::testing::PrintToString(names);
    EXPECT_GE(names.size(), 2u);
}

}  // namespace
}  // namespace vorlane::platform
