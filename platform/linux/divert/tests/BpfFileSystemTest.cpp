// Mounting the BPF file system where none is: as systemd does at boot (mode 0700, nosuid, nodev,
// noexec), only where the mount outlives the caller, and never twice. Each case runs in a mount
// namespace of its own (private: nothing reaches this machine's mounts), on a folder of its own.
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "platform/linux/divert/BpfFileSystem.h"
#include "platform/linux/tests/InChild.h"

namespace vorlane::platform {
namespace {

std::string outcome(const std::variant<BpfMount, std::string>& mounted) {
    if (const auto* why = std::get_if<std::string>(&mounted)) return "refused: " + *why;
    return std::get<BpfMount>(mounted) == BpfMount::mounted ? "mounted" : "already there";
}

// What mountBpfFileSystem() does in a process whose parent shares its mount namespace (a
// supervisor's child), and what the mount is like.
std::string inSharedNamespace(const std::string& folder) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::string result = outcome(mountBpfFileSystem(folder));
        struct stat status {};
        struct statvfs flags {};
        if (::stat(folder.c_str(), &status) == 0 && ::statvfs(folder.c_str(), &flags) == 0 && isBpfFileSystem(folder)) {
            char mode[8];
            // The kernel keeps the root of the file system sticky, whatever the mode asked for.
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 0777));
            result += std::string(", mode ") + mode;
            if ((flags.f_flag & (ST_NOSUID | ST_NODEV | ST_NOEXEC)) == (ST_NOSUID | ST_NODEV | ST_NOEXEC))
                result += ", nosuid nodev noexec";
        }
        result += ", again: " + outcome(mountBpfFileSystem(folder));
        ::_exit(result == "mounted, mode 0700, nosuid nodev noexec, again: already there" ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok" : "the mount was not as systemd makes it, or was made twice";
}

TEST(BpfFileSystemTest, OneIsMountedAsSystemdDoesOnlyWhereItOutlivesTheCaller) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlane-bpffs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    const std::string result = platform::testing::inChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) return "skip: no mount namespaces";
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "skip: mounts not private";
        // This process has a mount namespace of its own, which goes with it: nothing is mounted.
        const auto own = outcome(mountBpfFileSystem(folder));
        if (own.find("refused: this daemon runs in a mount namespace of its own") != 0) return "own namespace: " + own;
        if (isBpfFileSystem(folder)) return "mounted in a namespace of its own";
        // A child of this process shares it: the mount outlives the child.
        if (const auto shared = inSharedNamespace(folder); shared != "ok") return shared;
        if (!isBpfFileSystem(folder)) return "the mount did not outlive the child";
        if (const auto again = outcome(mountBpfFileSystem(folder)); again != "already there") return "again: " + again;
        // A folder the kernel's BPF cannot be mounted on: none there.
        if (const auto none = outcome(mountBpfFileSystem(folder + "/missing")); none.find("refused: this kernel has no") != 0)
            return "missing folder: " + none;
        return "ok";
    });
    std::filesystem::remove(folder);
    if (result.rfind("skip: ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace vorlane::platform
