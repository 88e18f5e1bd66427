#include "platform/SocketOptions.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>

namespace vorlane::platform {
namespace {

std::error_code optionError() { return {errno, std::system_category()}; }

std::error_code setInt(int descriptor, int level, int name, int value) {
    if (::setsockopt(descriptor, level, name, &value, sizeof value) != 0) return optionError();
    return {};
}

}  // namespace

std::error_code setMark(int descriptor, std::uint32_t mark) {
    if (::setsockopt(descriptor, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) return optionError();
    return {};
}

std::error_code bindToInterface(int descriptor, std::string_view interfaceName) {
    if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) return {ENODEV, std::system_category()};
    const std::string name(interfaceName);  // the kernel reads a terminated string
    if (::setsockopt(descriptor, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size() + 1)) != 0)
        return optionError();
    return {};
}

std::error_code bindSocket(int descriptor, const std::optional<std::string>& interfaceName,
                           std::optional<std::uint32_t> mark) {
    if (interfaceName) {
        if (auto error = bindToInterface(descriptor, *interfaceName)) return error;
    }
    if (mark) return setMark(descriptor, *mark);
    return {};
}

std::error_code setKeepAlive(int descriptor, KeepAlive keepAlive) {
    const struct {
        int level, name, value;
    } options[] = {{SOL_SOCKET, SO_KEEPALIVE, 1},
                   {int{IPPROTO_TCP}, TCP_KEEPIDLE, keepAlive.idleSeconds},
                   {int{IPPROTO_TCP}, TCP_KEEPINTVL, keepAlive.intervalSeconds},
                   {int{IPPROTO_TCP}, TCP_KEEPCNT, keepAlive.count}};
    for (const auto& option : options) {
        if (auto error = setInt(descriptor, option.level, option.name, option.value)) return error;
    }
    return {};
}

std::error_code setNoDelay(int descriptor, bool on) { return setInt(descriptor, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

std::error_code setReceiveLowWater(int descriptor, std::size_t bytes) {
    const int value = static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(bytes, 1), INT_MAX));
    return setInt(descriptor, SOL_SOCKET, SO_RCVLOWAT, value);
}

std::error_code sharePort(int descriptor) { return setInt(descriptor, SOL_SOCKET, SO_REUSEPORT, 1); }

std::error_code spreadByArrivalCore(int descriptor, unsigned listeners) {
    if (listeners == 0) return std::make_error_code(std::errc::invalid_argument);
    // The program's answer is the index of the listener in the port's group; the kernel falls
    // back to the hash for an index it does not have.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_CPU)),
        BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, listeners),
        BPF_STMT(BPF_RET | BPF_A, 0),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    if (::setsockopt(descriptor, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) != 0) return optionError();
    return {};
}

std::error_code setAbortiveClose(int descriptor) {
    const linger value{1, 0};
    if (::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) return optionError();
    return {};
}

std::error_code setOrderlyClose(int descriptor) {
    const linger value{0, 0};
    if (::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) return optionError();
    return {};
}

bool isIPv6Socket(int descriptor) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        throw std::system_error(errno, std::system_category(), "getsockname");
    return local.ss_family == AF_INET6;
}

std::error_code shutdownSending(int descriptor) {
    if (::shutdown(descriptor, SHUT_WR) != 0) return optionError();
    return {};
}

int duplicateDescriptor(int descriptor) { return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0); }

}  // namespace vorlane::platform
