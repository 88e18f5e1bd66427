#include "engine/traffic/LoopbackPeer.h"

#include <algorithm>
#include <chrono>

#include "engine/model/ApplicationRule.h"

namespace vorlane {
namespace {

bool holdsAny(const std::vector<platform::SocketDescriptor>& sockets, const std::vector<std::uint64_t>& inodes) {
    for (const auto& socket : sockets)
        if (std::find(inodes.begin(), inodes.end(), socket.inode) != inodes.end()) return true;
    return false;
}

}  // namespace

double LoopbackPeer::steadyUptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::optional<bool> LoopbackPeer::hasSocket(std::int32_t pid, std::uint16_t localPort, std::uint16_t remotePort,
                                            const platform::ProcessTable& table) {
    const auto sockets = table.sockets(pid);
    if (!sockets) return std::nullopt;
    if (sockets->empty()) return false;
    return holdsAny(*sockets, table.tcpSocketInodes(localPort, remotePort));
}

std::vector<std::int32_t> LoopbackPeer::allPIDs(const platform::ProcessTable& table) { return table.allPIDs(); }

std::optional<std::string> LoopbackPeer::executablePath(std::int32_t pid, const platform::ProcessTable& table) {
    const auto path = table.executablePath(pid, std::nullopt);
    if (!path) return std::nullopt;
    return canonicalPath(*path);
}

}  // namespace vorlane
