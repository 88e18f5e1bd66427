#include "extension/linux/SocketOwners.h"

#include <algorithm>

namespace vorlane {

std::optional<platform::ProcessIdentity> SocketOwners::knownOwner(std::uint64_t inode) {
    std::optional<std::int32_t> rememberedPID;
    {
        std::lock_guard guard(lock_);
        if (const auto found = remembered_.find(inode); found != remembered_.end()) rememberedPID = found->second.pid;
    }
    // The descriptor may have been handed to another process or closed since: the memory is
    // trusted only while that process still has the socket.
    if (rememberedPID) {
        if (const auto owner = search(*rememberedPID, inode)) {
            noteRecent(owner->pid);
            return owner;
        }
        std::lock_guard guard(lock_);
        remembered_.erase(inode);
    }
    for (const auto pid : recentOwners()) {
        if (pid == rememberedPID) continue;
        if (const auto owner = search(pid, inode)) {
            noteRecent(pid);
            return owner;
        }
    }
    return std::nullopt;
}

std::optional<platform::ProcessIdentity> SocketOwners::owner(std::uint64_t inode) {
    if (const auto known = knownOwner(inode)) return known;
    const auto searched = recentOwners();
    for (const auto pid : table_.allPIDs()) {
        if (std::find(searched.begin(), searched.end(), pid) != searched.end()) continue;
        if (const auto owner = search(pid, inode)) {
            noteRecent(pid);
            return owner;
        }
    }
    return std::nullopt;
}

std::optional<platform::ProcessIdentity> SocketOwners::search(std::int32_t pid, std::uint64_t inode) {
    const auto sockets = table_.sockets(pid);
    if (!sockets) return std::nullopt;
    // Read after the descriptors: a process that had them still runs with this start time.
    const auto startTime = table_.startTime(pid);
    if (!startTime) return std::nullopt;
    const platform::ProcessIdentity identity{pid, *startTime};
    bool found = false;
    std::lock_guard guard(lock_);
    if (remembered_.size() + sockets->size() > kRememberedLimit) remembered_.clear();
    for (const auto& socket : *sockets) {
        remembered_.insert_or_assign(socket.inode, identity);
        found = found || socket.inode == inode;
    }
    return found ? std::optional(identity) : std::nullopt;
}

void SocketOwners::noteRecent(std::int32_t pid) {
    std::lock_guard guard(lock_);
    std::erase(recent_, pid);
    recent_.push_front(pid);
    if (recent_.size() > kRecentOwners) recent_.pop_back();
}

std::vector<std::int32_t> SocketOwners::recentOwners() {
    std::lock_guard guard(lock_);
    return {recent_.begin(), recent_.end()};
}

}  // namespace vorlane
