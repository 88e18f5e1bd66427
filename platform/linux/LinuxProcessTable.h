#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ProcessTable.h"

namespace vorlane::platform {

// The process table of /proc, and TCP sockets from the kernel's socket diagnostics (netlink
// sock_diag), with /proc/net/tcp and /proc/net/tcp6 when netlink is unavailable.
class LinuxProcessTable final : public ProcessTable {
public:
    std::vector<std::int32_t> allPIDs() const override;
    std::optional<std::uint64_t> startTime(std::int32_t pid) const override;
    std::optional<std::string> executablePath(std::int32_t pid, std::optional<std::uint64_t> startTime) const override;
    std::optional<std::string> executedPath(std::int32_t pid, std::optional<std::uint64_t> startTime) const override;
    std::optional<std::uint32_t> userID(std::int32_t pid) const override;
    std::optional<ProcessDescription> describe(std::int32_t pid) const override;
    std::optional<std::vector<SocketDescriptor>> sockets(std::int32_t pid) const override;
    std::unique_ptr<ProcessHold> hold(std::int32_t pid) const override;
    bool holdsSocket(std::int32_t pid, int fd, std::uint64_t inode) const override;
    std::vector<std::uint64_t> tcpSocketInodes(std::uint16_t localPort, std::uint16_t remotePort) const override;
    std::optional<std::uint64_t> network() const override;

    // The ways of reading the TCP table, open to tests: a direct lookup of the socket between
    // 127.0.0.1 and 127.0.0.1 (or ::1 and ::1), a filtered walk of the whole table by netlink,
    // and the text tables of /proc/net. The first two are absent when netlink fails.
    static std::optional<std::vector<std::uint64_t>> loopbackTCPSocketInodes(std::uint16_t localPort,
                                                                             std::uint16_t remotePort);
    static std::optional<std::vector<std::uint64_t>> tcpSocketInodesByNetlink(std::uint16_t localPort,
                                                                              std::uint16_t remotePort);
    static std::vector<std::uint64_t> tcpSocketInodesFromProcNet(std::uint16_t localPort, std::uint16_t remotePort);
    // The real user id in the text of /proc/PID/status.
    static std::optional<std::uint32_t> parseRealUserID(std::string_view status);
    // The state, parent and start time of a stat file's text; absent when it is malformed.
    struct StatFields {
        std::string name;  // the command name, as the kernel keeps it (15 bytes at most)
        char state = 'R';
        std::int32_t parent = 0;
        std::uint64_t startTime = 0;
    };
    static std::optional<StatFields> parseStat(std::string_view stat);

};

}  // namespace vorlane::platform
