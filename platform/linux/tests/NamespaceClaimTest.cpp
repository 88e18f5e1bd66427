// The claim that one process at a time holds in a network namespace: held until its holder lets
// go or ends (a SIGKILL too), never inherited by a program the holder starts, and separate in
// each network namespace. Each check runs in a child in network namespaces of its own, so that
// tests running beside it on the machine never meet its claims.
#include "platform/linux/NamespaceClaim.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "InChild.h"

namespace vorlane::platform {
namespace {

constexpr std::string_view kName = "com.vorlane.test.claim";

// What a second taker is told now: "free" when it could take the claim (and let go of it at
// once), "held by PID" when another holds it (0: its holder was not found).
std::string whoHolds(std::string_view name = kName) {
    auto taken = NamespaceClaim::take(name);
    if (std::holds_alternative<NamespaceClaim>(taken)) return "free";
    if (const auto* held = std::get_if<NamespaceClaim::Held>(&taken)) return "held by " + std::to_string(held->holder);
    return "failed: " + std::get<NamespaceClaim::Failed>(taken).reason;
}

std::string heldByMe() { return "held by " + std::to_string(::getpid()); }

// The claim, when this process could take it.
std::optional<NamespaceClaim> claimed(std::string_view name = kName) {
    auto taken = NamespaceClaim::take(name);
    if (auto* claim = std::get_if<NamespaceClaim>(&taken)) return std::move(*claim);
    return std::nullopt;
}

TEST(NamespaceClaimTest, OneHolderPerNetworkNamespaceUntilItLetsGo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    const auto result = testing::inChild([]() -> std::string {
        if (::unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace";
        auto first = claimed();
        if (!first) return "the first take failed";
        if (whoHolds() != heldByMe()) return "a second take in the same namespace: " + whoHolds();

        // Another network namespace has a claim of its own; the first stays held meanwhile.
        const int firstNamespace = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (::unshare(CLONE_NEWNET) != 0) return "cannot make a second network namespace";
        if (whoHolds() != "free") return "in another namespace: " + whoHolds();
        if (::setns(firstNamespace, CLONE_NEWNET) != 0) return "cannot go back";
        ::close(firstNamespace);
        if (whoHolds() != heldByMe()) return "back in the first namespace: " + whoHolds();

        first.reset();
        if (whoHolds() != "free") return "after letting go: " + whoHolds();
        return "ok";
    });
    EXPECT_EQ(result, "ok");
}

TEST(NamespaceClaimTest, TheClaimGoesWithItsHolderAndNeverPassesToAProgramItStarts) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    const auto result = testing::inChild([]() -> std::string {
        if (::unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace";

        // A holder that is killed: the kernel lets go of its claim.
        int ready[2];
        if (::pipe(ready) != 0) return "no pipe";
        const pid_t holder = ::fork();
        if (holder == 0) {
            ::close(ready[0]);
            const auto claim = claimed();
            const char byte = claim ? 'y' : 'n';
            [[maybe_unused]] const auto written = ::write(ready[1], &byte, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(ready[0], &byte, 1);
        ::close(ready[0]);
        std::string failure;
        if (byte != 'y') failure = "the holder could not take the claim";
        else if (whoHolds() != "held by " + std::to_string(holder)) failure = "while the holder lives: " + whoHolds();
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        if (!failure.empty()) return failure;
        if (whoHolds() != "free") return "after the holder was killed: " + whoHolds();

        // However often it is asked, the holder is named, and nothing piles up at the holder.
        {
            auto claim = claimed();
            if (!claim) return "cannot take it again";
            for (int caller = 0; caller < 20; ++caller)
                if (whoHolds() != heldByMe()) return "caller " + std::to_string(caller) + ": " + whoHolds();

            // A program started while the claim is held does not hold it after the holder lets go.
            const pid_t program = ::fork();
            if (program == 0) {
                ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::usleep(100'000);  // its exec has closed what it may not keep
            claim.reset();
            const auto after = whoHolds();
            ::kill(program, SIGKILL);
            ::waitpid(program, nullptr, 0);
            if (after != "free") return "with the started program still running: " + after;
        }
        return "ok";
    });
    EXPECT_EQ(result, "ok");
}

TEST(NamespaceClaimTest, ANameNoSocketAddressCanCarryIsRefused) {
    for (const std::string& name : {std::string(), std::string(108, 'n')}) {
        const auto taken = NamespaceClaim::take(name);
        EXPECT_TRUE(std::holds_alternative<NamespaceClaim::Failed>(taken)) << name.size() << " bytes";
    }
    // The longest name that fits is a name like any other (in a namespace of the test's own).
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    const auto result = testing::inChild([]() -> std::string {
        if (::unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace";
        const std::string longest(107, 'n');
        const auto claim = claimed(longest);
        if (!claim) return "refused";
        return whoHolds(longest) == heldByMe() ? "ok" : whoHolds(longest);
    });
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace vorlane::platform
