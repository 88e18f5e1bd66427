#include "extension/linux/LocalProxies.h"

#include <algorithm>
#include <set>

#include "platform/linux/SocketDiagnostics.h"

namespace vorlane {

void LocalProxies::serve(std::vector<std::pair<std::string, std::uint16_t>> endpoints) {
    const std::lock_guard guard(lock_);
    if (endpoints == endpoints_) return;
    endpoints_ = std::move(endpoints);
    read_.reset();
}

bool LocalProxies::stale() const { return !read_ || std::chrono::steady_clock::now() - *read_ >= kKept; }

bool LocalProxies::mayServe(std::optional<std::uint32_t> user) const {
    const std::lock_guard guard(lock_);
    if (endpoints_.empty()) return false;
    // Not read lately: a proxy may have started (or moved to another user) since.
    if (stale()) return true;
    return user && std::any_of(servers_.begin(), servers_.end(), [&](const Server& server) { return server.user == *user; });
}

bool LocalProxies::serves(const platform::ProcessIdentity& process) const {
    const std::lock_guard guard(lock_);
    return std::any_of(servers_.begin(), servers_.end(), [&](const Server& server) { return server.process == process; });
}

bool LocalProxies::holds(std::uint64_t inode) {
    bool reread = false;
    {
        const std::lock_guard guard(lock_);
        if (endpoints_.empty()) return false;
        reread = stale();
    }
    if (reread) refresh();
    std::vector<Server> servers;
    {
        const std::lock_guard guard(lock_);
        servers = servers_;
    }
    for (const auto& server : servers) {
        // The same process still (an id taken over by a later one holds nothing of the proxy's).
        if (table_.startTime(server.process.pid) != std::optional(server.process.startTime)) continue;
        const auto sockets = table_.sockets(server.process.pid);
        if (sockets && std::any_of(sockets->begin(), sockets->end(),
                                   [&](const platform::SocketDescriptor& socket) { return socket.inode == inode; }))
            return true;
    }
    return false;
}

void LocalProxies::refresh() {
    std::set<std::uint16_t> ports;
    {
        const std::lock_guard guard(lock_);
        for (const auto& [address, port] : endpoints_) ports.insert(port);
    }
    std::vector<Server> found;
    for (const auto port : ports) {
        const auto listeners = platform::sockdiag::loopbackListeners(port);
        if (!listeners) continue;
        for (const auto& listener : *listeners) {
            if (!listener.inode) continue;
            const auto holder = owners_.search(*listener.inode, false);
            if (holder) found.push_back(Server{listener.uid, holder->process});
        }
    }
    const std::lock_guard guard(lock_);
    servers_ = std::move(found);
    read_ = std::chrono::steady_clock::now();
}

}  // namespace vorlane
