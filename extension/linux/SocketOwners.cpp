#include "extension/linux/SocketOwners.h"

#include <algorithm>

namespace vorlane {

std::optional<platform::ProcessIdentity> SocketOwners::owner(std::uint64_t inode) {
    std::lock_guard guard(lock_);
    if (const auto found = remembered_.find(inode); found != remembered_.end()) {
        // The descriptor may have been handed to another process or closed since: trust the
        // memory only while that process still has the socket.
        const auto identity = found->second;
        if (table_.startTime(identity.pid) == identity.startTime && search(identity.pid, inode)) {
            noteRecent(identity.pid);
            return identity;
        }
        remembered_.erase(inode);
    }
    for (const auto pid : std::deque<std::int32_t>(recent_))
        if (search(pid, inode)) {
            noteRecent(pid);
            return remembered_.at(inode);
        }
    for (const auto pid : table_.allPIDs()) {
        if (std::find(recent_.begin(), recent_.end(), pid) != recent_.end()) continue;
        if (search(pid, inode)) {
            noteRecent(pid);
            return remembered_.at(inode);
        }
    }
    return std::nullopt;
}

bool SocketOwners::search(std::int32_t pid, std::uint64_t inode) {
    const auto sockets = table_.sockets(pid);
    if (!sockets) return false;
    const auto startTime = table_.startTime(pid);
    if (!startTime) return false;
    if (remembered_.size() + sockets->size() > kRememberedLimit) remembered_.clear();
    bool found = false;
    for (const auto& socket : *sockets) {
        remembered_.insert_or_assign(socket.inode, platform::ProcessIdentity{pid, *startTime});
        found = found || socket.inode == inode;
    }
    return found;
}

void SocketOwners::noteRecent(std::int32_t pid) {
    std::erase(recent_, pid);
    recent_.push_front(pid);
    if (recent_.size() > kRecentOwners) recent_.pop_back();
}

}  // namespace vorlane
