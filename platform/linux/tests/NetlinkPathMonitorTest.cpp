#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/linux/NetlinkPathMonitor.h"
#include "InChild.h"

namespace vorlane::platform {
namespace {

InterfaceType anyType(const std::string&, unsigned short, unsigned) { return InterfaceType::other; }

// The lowest descriptor number free right now: with the limit just above it, exactly one more
// descriptor can be opened.
int lowestFreeDescriptor() {
    const int fd = ::dup(0);
    ::close(fd);
    return fd;
}

rlim_t descriptorLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

bool limitDescriptors(rlim_t count) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = count;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Under the undefined-behaviour sanitizer, the first check of an object's dynamic type opens a
// pipe; these checks are made here, while descriptors are still free, and remembered.
void checkTypesEarly(NetlinkPathMonitor& monitor) {
    monitor.stop();
    static_cast<PathMonitor&>(monitor).stop();
    const std::system_error error(EMFILE, std::system_category());
    [[maybe_unused]] const auto code = error.code();
    [[maybe_unused]] const auto* what = error.what();
}

TEST(NetlinkPathMonitorTest, WithoutItsWakeUpDescriptorTheMonitorDoesNotStart) {
    const auto result = testing::inChild([]() -> std::string {
        NetlinkPathMonitor monitor(anyType);
        checkTypesEarly(monitor);
        const rlim_t before = descriptorLimit();
        // Room for the netlink socket, none for the wake-up descriptor.
        if (!limitDescriptors(static_cast<rlim_t>(lowestFreeDescriptor()) + 1)) return "cannot limit descriptors";
        std::error_code failure;
        try {
            monitor.start([](const auto&) {}, [](const auto&) {});
        } catch (const std::system_error& error) {
            failure = error.code();
        }
        limitDescriptors(before);
        if (failure != std::errc::too_many_files_open) return "started, or failed otherwise: " + failure.message();
        monitor.stop();  // returns at once: nothing to wake
        return "ok";
    });
    EXPECT_EQ(result, "ok");
}

TEST(NetlinkPathMonitorTest, AWaitThatFailsIsReportedInsteadOfEndingSilently) {
    const auto result = testing::inChild([]() -> std::string {
        std::mutex mutex;
        std::condition_variable changed;
        bool firstReport = false, mayGoOn = false;
        std::optional<std::error_code> failure;
        NetlinkPathMonitor monitor(anyType);
        monitor.start(
            [&](const auto&) {
                std::unique_lock lock(mutex);
                firstReport = true;
                changed.notify_all();
                changed.wait(lock, [&] { return mayGoOn; });
            },
            [&, before = descriptorLimit()](const std::error_code& error) {
                limitDescriptors(before);  // before the thread ends, which needs descriptors under sanitizers
                const std::lock_guard lock(mutex);
                failure = error;
                changed.notify_all();
            });
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return firstReport; });
        // poll() refuses more descriptors than the process may hold: the monitor's next wait
        // fails.
        if (!limitDescriptors(1)) return "cannot limit descriptors";
        mayGoOn = true;
        changed.notify_all();
        changed.wait(lock, [&] { return failure.has_value(); });
        lock.unlock();
        monitor.stop();
        return *failure == std::errc::invalid_argument ? "ok" : "failed with " + failure->message();
    });
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace vorlane::platform
