#include "platform/linux/LinuxProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>

#include "platform/linux/UniqueFd.h"

namespace vorlane::platform {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr std::string_view kSocketLinkPrefix = "socket:[";
constexpr int kStartTimeField = 22;  // of /proc/PID/stat, counted from 1
constexpr std::uint32_t kAllTCPStates = 0xFFF;

// An open folder listing, closed when it goes out of scope.
struct CloseFolder {
    void operator()(DIR* folder) const { closedir(folder); }
};
using FolderListing = std::unique_ptr<DIR, CloseFolder>;

template <class Number>
std::optional<Number> parseNumber(std::string_view text, int base = 10) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> readLinkAt(int dirfd, const char* name) {
    char buffer[4096];
    const ssize_t n = readlinkat(dirfd, name, buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::uint64_t> socketInode(std::string_view link) {
    if (!link.starts_with(kSocketLinkPrefix) || !link.ends_with(']')) return std::nullopt;
    link.remove_prefix(kSocketLinkPrefix.size());
    link.remove_suffix(1);
    return parseNumber<std::uint64_t>(link);
}

UniqueFd openProcessFolder(std::int32_t pid) {
    if (pid <= 0) return UniqueFd(-1);
    const std::string path = "/proc/" + std::to_string(pid);
    return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Field 22 of the stat file read through the process's own /proc folder. The command name
// (field 2) may hold spaces and parentheses, so counting starts after its last ")".
std::optional<std::uint64_t> readStartTime(int processFolder) {
    UniqueFd stat(openat(processFolder, "stat", O_RDONLY | O_CLOEXEC));
    if (!stat) return std::nullopt;
    char buffer[1024];
    const ssize_t n = read(stat.get(), buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    std::string_view text(buffer, static_cast<std::size_t>(n));
    const auto close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    text.remove_prefix(close + 1);
    int field = 2;
    while (!text.empty()) {
        const auto start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const auto end = std::min(text.find(' '), text.size());
        if (++field == kStartTimeField) return parseNumber<std::uint64_t>(text.substr(0, end));
        text.remove_prefix(end);
    }
    return std::nullopt;
}

// Netlink messages are read field by field from a byte buffer (no aligned casts).
template <class T>
T readAt(const std::uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

constexpr std::size_t alignNetlink(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// A dump request for one address family whose filter keeps sockets with exactly these ports
// (as ranges of one port: the >= and <= comparisons are understood by every kernel version
// that has socket diagnostics).
std::vector<std::uint8_t> diagnosticsRequest(std::uint8_t family, std::uint16_t localPort, std::uint16_t remotePort) {
    std::vector<inet_diag_bc_op> bytecode;
    const std::pair<std::uint8_t, std::uint16_t> comparisons[] = {{INET_DIAG_BC_S_GE, localPort},
                                                                   {INET_DIAG_BC_S_LE, localPort},
                                                                   {INET_DIAG_BC_D_GE, remotePort},
                                                                   {INET_DIAG_BC_D_LE, remotePort}};
    const auto total = static_cast<std::uint16_t>(sizeof(comparisons) / sizeof(comparisons[0]) * 2 * sizeof(inet_diag_bc_op));
    for (const auto& [code, port] : comparisons) {
        const auto remaining = static_cast<std::uint16_t>(total - bytecode.size() * sizeof(inet_diag_bc_op));
        // Matching moves on to the next comparison; failing jumps past the end (rejects).
        bytecode.push_back({code, static_cast<std::uint8_t>(2 * sizeof(inet_diag_bc_op)),
                            static_cast<std::uint16_t>(remaining + 4)});
        bytecode.push_back({0, 0, port});
    }

    inet_diag_req_v2 request{};
    request.sdiag_family = family;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = kAllTCPStates;
    nlattr attribute{};
    attribute.nla_type = INET_DIAG_REQ_BYTECODE;
    attribute.nla_len = static_cast<std::uint16_t>(sizeof attribute + total);
    nlmsghdr header{};
    header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header.nlmsg_len = static_cast<std::uint32_t>(sizeof header + sizeof request + sizeof attribute + total);

    std::vector<std::uint8_t> message(header.nlmsg_len);
    std::uint8_t* out = message.data();
    std::memcpy(out, &header, sizeof header);
    std::memcpy(out += sizeof header, &request, sizeof request);
    std::memcpy(out += sizeof request, &attribute, sizeof attribute);
    std::memcpy(out + sizeof attribute, bytecode.data(), total);
    return message;
}

// A request for the one socket with exactly these endpoints (a hash lookup in the kernel).
std::vector<std::uint8_t> exactRequest(std::uint8_t family, const std::uint32_t (&address)[4], std::uint16_t localPort,
                                       std::uint16_t remotePort) {
    inet_diag_req_v2 request{};
    request.sdiag_family = family;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = kAllTCPStates;
    request.id.idiag_sport = htons(localPort);
    request.id.idiag_dport = htons(remotePort);
    std::memcpy(request.id.idiag_src, address, sizeof address);
    std::memcpy(request.id.idiag_dst, address, sizeof address);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    nlmsghdr header{};
    header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    header.nlmsg_flags = NLM_F_REQUEST;
    header.nlmsg_len = static_cast<std::uint32_t>(sizeof header + sizeof request);
    std::vector<std::uint8_t> message(header.nlmsg_len);
    std::memcpy(message.data(), &header, sizeof header);
    std::memcpy(message.data() + sizeof header, &request, sizeof request);
    return message;
}

// Sends one request and collects the inodes of its answers until the dump ends (or, for an
// exact lookup, the single answer arrives); false on any failure. "No such socket" ends an
// exact lookup with nothing found.
bool collectInodes(int fd, const std::vector<std::uint8_t>& request, bool dump, std::vector<std::uint64_t>& inodes) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(request.size()))
        return false;
    alignas(nlmsghdr) std::uint8_t buffer[16384];
    for (;;) {
        const ssize_t received = recv(fd, buffer, sizeof buffer, 0);
        if (received <= 0) return false;
        std::size_t offset = 0;
        const auto length = static_cast<std::size_t>(received);
        while (offset + sizeof(nlmsghdr) <= length) {
            const auto header = readAt<nlmsghdr>(buffer + offset);
            if (header.nlmsg_len < sizeof(nlmsghdr) || offset + header.nlmsg_len > length) return false;
            if (header.nlmsg_type == NLMSG_DONE) return true;
            if (header.nlmsg_type == NLMSG_ERROR) {
                if (dump || header.nlmsg_len < sizeof(nlmsghdr) + sizeof(nlmsgerr)) return false;
                const auto error = readAt<nlmsgerr>(buffer + offset + sizeof(nlmsghdr));
                return error.error == -ENOENT;
            }
            if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && header.nlmsg_len >= sizeof(nlmsghdr) + sizeof(inet_diag_msg)) {
                // Sockets no process holds (not yet accepted, TIME_WAIT) have inode 0.
                const auto message = readAt<inet_diag_msg>(buffer + offset + sizeof(nlmsghdr));
                if (message.idiag_inode != 0) inodes.push_back(message.idiag_inode);
                if (!dump) return true;
            }
            offset += alignNetlink(header.nlmsg_len);
        }
    }
}

// Sends one dump request and collects the inodes of its answers; absent on any failure.
bool dumpInodes(int fd, std::uint8_t family, std::uint16_t localPort, std::uint16_t remotePort,
                std::vector<std::uint64_t>& inodes) {
    return collectInodes(fd, diagnosticsRequest(family, localPort, remotePort), true, inodes);
}

void scanProcNet(const char* path, std::uint16_t localPort, std::uint16_t remotePort, std::vector<std::uint64_t>& inodes) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        std::string_view rest = line;
        std::string_view fields[10];
        std::size_t count = 0;
        while (count < 10) {
            const auto start = rest.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            const auto end = std::min(rest.find(' '), rest.size());
            fields[count++] = rest.substr(0, end);
            rest.remove_prefix(end);
        }
        if (count < 10) continue;
        auto port = [](std::string_view endpoint) {
            const auto colon = endpoint.rfind(':');
            return colon == std::string_view::npos ? std::nullopt
                                                   : parseNumber<std::uint16_t>(endpoint.substr(colon + 1), 16);
        };
        if (port(fields[1]) != localPort || port(fields[2]) != remotePort) continue;
        if (const auto inode = parseNumber<std::uint64_t>(fields[9]); inode && *inode != 0) inodes.push_back(*inode);
    }
}

}  // namespace

const ProcessTable& ProcessTable::system() {
    static const LinuxProcessTable table;
    return table;
}

std::vector<std::int32_t> LinuxProcessTable::allPIDs() const {
    std::vector<std::int32_t> pids;
    const FolderListing folder(opendir("/proc"));
    if (!folder) return pids;
    while (const dirent* entry = readdir(folder.get())) {
        if (const auto pid = parseNumber<std::int32_t>(entry->d_name); pid && *pid > 0) pids.push_back(*pid);
    }
    return pids;
}

std::optional<std::uint64_t> LinuxProcessTable::startTime(std::int32_t pid) const {
    const UniqueFd folder = openProcessFolder(pid);
    if (!folder) return std::nullopt;
    return readStartTime(folder.get());
}

std::optional<std::string> LinuxProcessTable::executablePath(std::int32_t pid, std::optional<std::uint64_t> expectedStart) const {
    // Everything is read through one handle on the process's folder: if the process exits and
    // its id goes to another, the handle stops answering instead of describing the newcomer.
    const UniqueFd folder = openProcessFolder(pid);
    if (!folder) return std::nullopt;
    if (expectedStart && readStartTime(folder.get()) != expectedStart) return std::nullopt;
    auto path = readLinkAt(folder.get(), "exe");
    if (!path || !path->starts_with('/')) return std::nullopt;
    if (path->ends_with(kDeletedSuffix)) path->resize(path->size() - kDeletedSuffix.size());
    return path;
}

std::optional<std::vector<SocketDescriptor>> LinuxProcessTable::sockets(std::int32_t pid) const {
    if (pid <= 0) return std::nullopt;
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    UniqueFd folderFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd) return std::nullopt;
    const FolderListing folder(fdopendir(folderFd.get()));
    if (!folder) return std::nullopt;
    (void)folderFd.release();  // the listing owns it now
    std::vector<SocketDescriptor> sockets;
    while (const dirent* entry = readdir(folder.get())) {
        const auto fd = parseNumber<int>(entry->d_name);
        if (!fd) continue;
        const auto link = readLinkAt(dirfd(folder.get()), entry->d_name);
        if (!link) continue;
        if (const auto inode = socketInode(*link)) sockets.push_back({*fd, *inode});
    }
    return sockets;
}

bool LinuxProcessTable::holdsSocket(std::int32_t pid, int fd, std::uint64_t inode) const {
    if (pid <= 0 || fd < 0) return false;
    const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const auto link = readLinkAt(AT_FDCWD, path.c_str());
    return link && socketInode(*link) == inode;
}

std::vector<std::uint64_t> LinuxProcessTable::tcpSocketInodes(std::uint16_t localPort, std::uint16_t remotePort) const {
    // Walking the kernel's whole connection table costs milliseconds on a large machine, so
    // the usual loopback pairs are looked up directly first.
    if (auto inodes = loopbackTCPSocketInodes(localPort, remotePort); inodes && !inodes->empty()) return std::move(*inodes);
    if (auto inodes = tcpSocketInodesByNetlink(localPort, remotePort)) return std::move(*inodes);
    return tcpSocketInodesFromProcNet(localPort, remotePort);
}

std::optional<std::vector<std::uint64_t>> LinuxProcessTable::tcpSocketInodesByNetlink(std::uint16_t localPort,
                                                                                       std::uint16_t remotePort) {
    UniqueFd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) return std::nullopt;
    std::vector<std::uint64_t> inodes;
    // A kernel without IPv6 refuses the second dump: that only means no IPv6 sockets.
    if (!dumpInodes(fd.get(), AF_INET, localPort, remotePort, inodes)) return std::nullopt;
    dumpInodes(fd.get(), AF_INET6, localPort, remotePort, inodes);
    return inodes;
}

std::optional<std::vector<std::uint64_t>> LinuxProcessTable::loopbackTCPSocketInodes(std::uint16_t localPort,
                                                                                      std::uint16_t remotePort) {
    UniqueFd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) return std::nullopt;
    // 127.0.0.1 on both ends (IPv4 sockets and IPv4-mapped dual-stack ones), then ::1.
    const std::uint32_t loopback4[4] = {htonl(INADDR_LOOPBACK), 0, 0, 0};
    const std::uint32_t loopback6[4] = {0, 0, 0, htonl(1)};
    std::vector<std::uint64_t> inodes;
    if (!collectInodes(fd.get(), exactRequest(AF_INET, loopback4, localPort, remotePort), false, inodes)) return std::nullopt;
    if (!inodes.empty()) return inodes;
    collectInodes(fd.get(), exactRequest(AF_INET6, loopback6, localPort, remotePort), false, inodes);  // no IPv6: none
    return inodes;
}

std::vector<std::uint64_t> LinuxProcessTable::tcpSocketInodesFromProcNet(std::uint16_t localPort, std::uint16_t remotePort) {
    std::vector<std::uint64_t> inodes;
    scanProcNet("/proc/net/tcp", localPort, remotePort, inodes);
    scanProcNet("/proc/net/tcp6", localPort, remotePort, inodes);
    return inodes;
}

}  // namespace vorlane::platform
