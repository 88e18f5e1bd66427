// The claim that one process at a time holds in a network namespace: held until its holder lets
// go or ends (a SIGKILL too), never inherited by a program the holder starts, separate in each
// network namespace, and root's alone: what another user binds or locks never holds it, and a
// folder another user could change, or a link, is never used. Each check runs in a child in
// network namespaces of its own, with a claims folder of the test's own, so that tests running
// beside it on the machine never meet its claims.
#include "platform/linux/NamespaceClaim.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "InChild.h"

namespace vorlane::platform {
namespace {

constexpr uid_t kOtherUser = 64251;

// A folder of root's own under the system's temporary folder, removed with the object.
struct ClaimScratch {
    ClaimScratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorlane-claim-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ClaimScratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ClaimScratch(const ClaimScratch&) = delete;
    ClaimScratch& operator=(const ClaimScratch&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

class NamespaceClaimTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces and the claim";
    }

    // What a second taker is told now: "free" when it could take the claim (and let go of it at
    // once), "held by PID" when another holds it (0: its holder was not named).
    std::string whoHolds() const { return whoHolds(claims_); }
    static std::string whoHolds(const std::string& folder) {
        auto taken = NamespaceClaim::take(folder);
        if (std::holds_alternative<NamespaceClaim>(taken)) return "free";
        if (const auto* held = std::get_if<NamespaceClaim::Held>(&taken)) return "held by " + std::to_string(held->holder);
        return "failed: " + std::get<NamespaceClaim::Failed>(taken).reason;
    }
    static std::string heldByMe() { return "held by " + std::to_string(::getpid()); }

    // The claim, when this process could take it.
    std::optional<NamespaceClaim> claimed() const {
        auto taken = NamespaceClaim::take(claims_);
        if (auto* claim = std::get_if<NamespaceClaim>(&taken)) return std::move(*claim);
        return std::nullopt;
    }

    ClaimScratch folder_;
    const std::string claims_ = folder_.file("run/claims");
};

TEST_F(NamespaceClaimTest, OneHolderPerNetworkNamespaceUntilItLetsGo) {
    const auto result = testing::inChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace";
        auto first = claimed();
        if (!first) return "the first take failed: " + whoHolds();
        if (whoHolds() != heldByMe()) return "a second take in the same namespace: " + whoHolds();
        // Root's alone: the folder was made closed to everyone else.
        struct stat status {};
        if (::stat(claims_.c_str(), &status) != 0 || status.st_uid != 0 || (status.st_mode & 0777) != 0700)
            return "the claims folder is not root's own";

        // Another network namespace has a claim of its own; the first stays held meanwhile.
        const int firstNamespace = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (::unshare(CLONE_NEWNET) != 0) return "cannot make a second network namespace";
        if (whoHolds() != "free") return "in another namespace: " + whoHolds();
        if (::setns(firstNamespace, CLONE_NEWNET) != 0) return "cannot go back";
        ::close(firstNamespace);
        if (whoHolds() != heldByMe()) return "back in the first namespace: " + whoHolds();

        first.reset();
        if (whoHolds() != "free") return "after letting go: " + whoHolds();
        // Nothing is left behind by a holder that let go.
        if (!std::filesystem::is_empty(claims_)) return "a claim's file stayed";
        return "ok";
    });
    EXPECT_EQ(result, "ok");
}

TEST_F(NamespaceClaimTest, TheClaimGoesWithItsHolderAndNeverPassesToAProgramItStarts) {
    const auto result = testing::inChild([&]() -> std::string {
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

        // However often it is asked, the holder is named.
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

// Another user, in the same network namespace, binds the name an earlier claim used and any other
// name, and locks every file it can open: root's claim is free all the same, and that user can
// neither open the claim's file nor put anything in its folder.
TEST_F(NamespaceClaimTest, NothingAnotherUserBindsOrLocksHoldsTheClaim) {
    const auto result = testing::inChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace";
        auto mine = claimed();  // the folder is made, and its file is there while held
        if (!mine) return "cannot take the claim";
        int ready[2];
        if (::pipe(ready) != 0) return "no pipe";
        const pid_t other = ::fork();
        if (other == 0) {
            ::close(ready[0]);
            std::string done;
            if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 || ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
                done = "n";
            for (const char* name : {"com.vorlane.app.network", "com.vorlane.app.network.claim"}) {
                const int bound = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::memcpy(address.sun_path + 1, name, std::strlen(name));
                const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(name));
                if (::bind(bound, reinterpret_cast<const sockaddr*>(&address), length) != 0) done = "n";
            }
            // The claim's folder and file are closed to this user.
            if (::open(claims_.c_str(), O_RDONLY | O_DIRECTORY) >= 0) done = "n";
            const int file = ::open((folder_.path() + "/run").c_str(), O_RDONLY);
            if (file >= 0 && ::flock(file, LOCK_EX | LOCK_NB) == 0) done = "n";
            const char byte = done.empty() ? 'y' : 'n';
            [[maybe_unused]] const auto written = ::write(ready[1], &byte, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(ready[0], &byte, 1);
        ::close(ready[0]);
        mine.reset();
        const auto after = whoHolds();
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
        if (byte != 'y') return "the other user could not bind its names, or could reach the claims";
        return after == "free" ? "ok" : "beside the other user's names: " + after;
    });
    EXPECT_EQ(result, "ok");
}

// A claims folder that another user could change, a link in its place or in the place of a
// claim's file, and a process that is not root: the claim is refused, and nothing is made there.
TEST_F(NamespaceClaimTest, AFolderOrFileAnotherUserCouldChangeIsNeverUsed) {
    const std::string shared = folder_.file("shared");
    std::filesystem::create_directories(shared);
    ::chmod(shared.c_str(), 0777);
    const std::string theirs = folder_.file("theirs");
    std::filesystem::create_directories(theirs);
    ::chown(theirs.c_str(), kOtherUser, kOtherUser);
    const std::string open = folder_.file("open");
    std::filesystem::create_directories(open);
    ::chmod(open.c_str(), 0755);
    const std::string target = folder_.file("target");
    std::filesystem::create_directories(target);
    ::chmod(target.c_str(), 0700);
    std::filesystem::create_directory_symlink(target, folder_.file("link"));
    struct Case {
        const char* what;
        std::string folder;
    };
    for (const Case& refused : {Case{"a relative path", "run/claims"},
                                Case{"in a folder anyone may change", shared + "/claims"},
                                Case{"another user's folder", theirs},
                                Case{"a folder open to others", open},
                                Case{"a link to a folder", folder_.file("link")}}) {
        SCOPED_TRACE(refused.what);
        const auto told = whoHolds(refused.folder);
        EXPECT_TRUE(told.starts_with("failed: ")) << told;
    }
    EXPECT_TRUE(std::filesystem::is_empty(shared));
    EXPECT_TRUE(std::filesystem::is_empty(target));

    const auto result = testing::inChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace";
        // The claim's file replaced by a link, to a file the holder could be tricked into making.
        if (!claimed()) return "cannot take the claim";
        struct stat network {};
        ::stat("/proc/thread-self/ns/net", &network);
        for (const auto& entry : std::filesystem::directory_iterator(claims_)) std::filesystem::remove(entry);
        const std::string name = "net-" + std::to_string(major(network.st_dev)) + "-" +
                                 std::to_string(minor(network.st_dev)) + "-" + std::to_string(network.st_ino);
        std::filesystem::create_symlink(folder_.file("made-through-a-link"), claims_ + "/" + name);
        const auto told = whoHolds();
        if (!told.starts_with("failed: ")) return "through a link: " + told;
        if (std::filesystem::exists(folder_.file("made-through-a-link"))) return "a file was made through the link";
        std::filesystem::remove(claims_ + "/" + name);
        // Not root: refused, whoever may write the folder.
        if (::setresuid(kOtherUser, kOtherUser, 0) != 0) return "cannot become another user";
        const auto asOther = whoHolds();
        return asOther.starts_with("failed: ") ? "ok" : "as another user: " + asOther;
    });
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace vorlane::platform
