#include "platform/linux/ProcessDescriptor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <utility>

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

// The port of a 127.0.0.1 or ::1 address (also IPv4-mapped), with the family it counts as.
std::optional<std::pair<int, std::uint16_t>> loopbackPort(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        if (v4.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return std::nullopt;
        return std::pair(AF_INET, ntohs(v4.sin_port));
    }
    if (address.ss_family != AF_INET6) return std::nullopt;
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) return std::pair(AF_INET6, ntohs(v6.sin6_port));
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127 && v6.sin6_addr.s6_addr[13] == 0 &&
        v6.sin6_addr.s6_addr[14] == 0 && v6.sin6_addr.s6_addr[15] == 1)
        return std::pair(AF_INET, ntohs(v6.sin6_port));
    return std::nullopt;
}

// Whether a socket copied into this process keeps its traffic class: the kernel gives a
// socket received by a process that process's class id and priority index of the version 1
// net_cls and net_prio controllers, so where either is in use a copy is not taken.
bool copiesLeaveSocketsAlone() {
    static const bool alone = [] {
        std::ifstream groups("/proc/self/cgroup");
        if (!groups) return false;
        std::string line;
        while (std::getline(groups, line))
            if (line.find("net_cls") != std::string::npos || line.find("net_prio") != std::string::npos) return false;
        return true;
    }();
    return alone;
}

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

UniqueFd copyOf(int descriptor, int fd) {
    if (!copiesLeaveSocketsAlone()) return {};
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_getfd, descriptor, fd, 0)));
}

std::optional<std::uint64_t> networkOf(int fd) {
    std::uint64_t cookie = 0;
    socklen_t size = sizeof cookie;
    if (::getsockopt(fd, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &size) != 0 || size != sizeof cookie) return std::nullopt;
    return cookie;
}

std::optional<std::uint64_t> currentNetwork() {
    const UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe) return std::nullopt;
    return networkOf(probe.get());
}

SocketLook loopbackPortsAt(int descriptor, int fd) {
    if (!copiesLeaveSocketsAlone()) return {};
    const UniqueFd copy(static_cast<int>(::syscall(SYS_pidfd_getfd, descriptor, fd, 0)));
    if (!copy) {
        // No such descriptor now, or the process has ended: looked, and nothing there.
        if (errno == EBADF || errno == ESRCH) return {true, std::nullopt};
        return {};
    }
    int protocol = 0;
    socklen_t size = sizeof protocol;
    if (::getsockopt(copy.get(), SOL_SOCKET, SO_PROTOCOL, &protocol, &size) != 0 || protocol != IPPROTO_TCP)
        return {true, std::nullopt};
    sockaddr_storage local{}, remote{};
    socklen_t localSize = sizeof local, remoteSize = sizeof remote;
    if (::getsockname(copy.get(), reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        ::getpeername(copy.get(), reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0)
        return {true, std::nullopt};
    const auto localEnd = loopbackPort(local), remoteEnd = loopbackPort(remote);
    if (!localEnd || !remoteEnd || localEnd->first != remoteEnd->first) return {true, std::nullopt};
    // Loopback ports name a connection only within one network namespace.
    const auto network = networkOf(copy.get());
    if (!network) return {};
    return {true, LoopbackPorts{localEnd->second, remoteEnd->second, localEnd->first == AF_INET6}, *network};
}

}  // namespace vorlane::platform::pidfd
