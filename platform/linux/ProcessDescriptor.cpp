#include "platform/linux/ProcessDescriptor.h"

#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace vorlane::platform::pidfd {
namespace {

// The first published form of the kernel's struct pidfd_info (64 bytes); the system's headers
// may predate it.
struct Info {
    std::uint64_t mask;
    std::uint64_t cgroupid;
    std::uint32_t pid;
    std::uint32_t tgid;
    std::uint32_t ppid;
    std::uint32_t ruid;
    std::uint32_t rgid;
    std::uint32_t euid;
    std::uint32_t egid;
    std::uint32_t suid;
    std::uint32_t sgid;
    std::uint32_t fsuid;
    std::uint32_t fsgid;
    std::int32_t spare;
};
static_assert(sizeof(Info) == 64);
constexpr std::uint64_t kCredentials = 1u << 1;  // PIDFD_INFO_CREDS
constexpr unsigned long kGetInfo = _IOWR(0xFF, 11, Info);  // PIDFD_GET_INFO

}  // namespace

UniqueFd open(std::int32_t pid) {
    if (pid <= 0) return UniqueFd();
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
}

User realUser(int descriptor) {
    Info info{};
    info.mask = kCredentials;
    if (::ioctl(descriptor, kGetInfo, &info) == 0) {
        if ((info.mask & kCredentials) == 0) return {};
        return {true, info.ruid};
    }
    if (errno == ESRCH) return {true, std::nullopt};  // reaped
    return {};
}

}  // namespace vorlane::platform::pidfd
