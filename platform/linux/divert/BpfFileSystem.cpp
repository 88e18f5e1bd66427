#include "platform/linux/divert/BpfFileSystem.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vorlane::platform {
namespace {

constexpr long kBpfFileSystemMagic = 0xcafe4a11;  // BPF_FS_MAGIC

// Whether the kernel offers the BPF file system (it lists the file systems it can mount).
bool kernelOffersBpfFileSystem() {
    std::ifstream listed("/proc/filesystems");
    std::string line;
    while (std::getline(listed, line)) {
        std::istringstream words(line);
        std::string word, last;
        while (words >> word) last = word;
        if (last == "bpf") return true;
    }
    return false;
}

// The mount namespace of a process, as the kernel names it ("mnt:[4026531841]"); absent when it
// cannot be read.
std::optional<std::string> mountNamespace(const std::string& process) {
    char target[64];
    const ssize_t length = ::readlink(("/proc/" + process + "/ns/mnt").c_str(), target, sizeof target - 1);
    if (length <= 0) return std::nullopt;
    return std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

bool isBpfFileSystem(const std::string& folder) {
    struct statfs system {};
    return ::statfs(folder.c_str(), &system) == 0 && system.f_type == kBpfFileSystemMagic;
}

std::variant<BpfMount, std::string> mountBpfFileSystem(const std::string& folder) {
    if (isBpfFileSystem(folder)) return BpfMount::alreadyThere;
    struct stat status {};
    // The kernel's sysfs has the folder exactly when it has BPF.
    if (!kernelOffersBpfFileSystem() || ::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return "this kernel has no BPF file system to mount at " + folder;
    const auto own = mountNamespace("self");
    const auto parent = mountNamespace(std::to_string(::getppid()));
    if (!own || !parent || *own != *parent)
        return "this daemon runs in a mount namespace of its own, where one it mounted would go with it";
    if (::mount("bpf", folder.c_str(), "bpf", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0700") != 0)
        return "cannot mount a BPF file system at " + folder + ": " + std::strerror(errno);
    return BpfMount::mounted;
}

}  // namespace vorlane::platform
