#include "engine/traffic/SocketOwners.h"

#include <algorithm>

namespace vorlane {

std::optional<platform::ProcessIdentity> SocketOwners::knownOwner(std::uint64_t inode) {
    const auto found = knownHolder(inode);
    return found ? std::optional(found->identity) : std::nullopt;
}

std::optional<SocketOwners::Holder> SocketOwners::knownHolder(std::uint64_t inode) {
    std::vector<std::int32_t> searched;
    return knownHolder(inode, searched);
}

std::optional<SocketOwners::Holder> SocketOwners::knownLoopbackHolder(const platform::LoopbackPorts& ends,
                                                                      std::uint64_t network) {
    for (const auto& entry : recentOwners()) {
        for (const int fd : entry.likely) {
            const auto look = entry.hold->loopbackPortsAt(fd);
            if (!look.looked) return std::nullopt;  // this platform's holds cannot look
            // A process that has ended, or a descriptor closed or taken by another socket,
            // shows no such ports.
            if (look.ports != ends || look.network != network) continue;
            noteRecent(entry.identity, entry.hold, fd);
            return Holder{entry.identity, entry.hold};
        }
    }
    return std::nullopt;
}

std::optional<SocketOwners::Holder> SocketOwners::knownHolder(std::uint64_t inode, std::vector<std::int32_t>& searched) {
    std::optional<Sighting> sighting;
    {
        std::lock_guard guard(lock_);
        if (const auto found = remembered_.find(inode); found != remembered_.end()) sighting = found->second;
    }
    const auto recent = recentOwners();
    // The descriptor may have been handed to another process or closed since, and its number
    // taken by another socket: the memory is trusted only while that descriptor still is the
    // socket.
    if (sighting) {
        const auto same = std::find_if(recent.begin(), recent.end(),
                                       [&](const Recent& entry) { return entry.identity == sighting->owner; });
        std::shared_ptr<const platform::ProcessHold> hold;
        if (same != recent.end())
            hold = same->hold;
        else if (auto fresh = table_.hold(sighting->owner.pid); fresh && fresh->startTime() == sighting->owner.startTime)
            hold = std::move(fresh);
        if (hold && hold->socketAt(sighting->fd) == inode) {
            noteRecent(sighting->owner, hold, sighting->fd);
            return Holder{sighting->owner, std::move(hold)};
        }
        std::lock_guard guard(lock_);
        remembered_.erase(inode);
    }
    for (const auto& entry : recent) {
        if (searchRecent(entry, inode)) return Holder{entry.identity, entry.hold};
        searched.push_back(entry.identity.pid);
    }
    return std::nullopt;
}

std::optional<platform::ProcessIdentity> SocketOwners::owner(std::uint64_t inode) {
    const auto found = holder(inode);
    return found ? std::optional(found->identity) : std::nullopt;
}

std::optional<SocketOwners::Holder> SocketOwners::holder(std::uint64_t inode) {
    // Only the processes searched here are skipped: another thread may have made a process a
    // recent owner since, which this search has not looked at.
    std::vector<std::int32_t> searched;
    if (auto known = knownHolder(inode, searched)) return known;
    for (const auto pid : table_.allPIDs()) {
        if (std::find(searched.begin(), searched.end(), pid) != searched.end()) continue;
        std::shared_ptr<const platform::ProcessHold> hold = table_.hold(pid);
        if (!hold) continue;
        const auto sockets = hold->sockets();
        if (!sockets || sockets->empty()) continue;
        const auto startTime = hold->startTime();
        if (!startTime) continue;
        const platform::ProcessIdentity identity{pid, *startTime};
        if (const auto fd = remember(identity, *sockets, inode)) {
            noteRecent(identity, hold, *fd);
            return Holder{identity, std::move(hold)};
        }
    }
    return std::nullopt;
}

bool SocketOwners::searchRecent(const Recent& recent, std::uint64_t inode) {
    for (const int fd : recent.likely) {
        if (recent.hold->socketAt(fd) == inode) {
            noteRecent(recent.identity, recent.hold, fd);
            return true;
        }
    }
    const auto sockets = recent.hold->sockets();
    if (!sockets) {
        forgetRecent(recent.identity);  // it has ended
        return false;
    }
    const auto fd = remember(recent.identity, *sockets, inode);
    if (fd) noteRecent(recent.identity, recent.hold, *fd);
    return fd.has_value();
}

std::optional<int> SocketOwners::remember(const platform::ProcessIdentity& identity,
                                          const std::vector<platform::SocketDescriptor>& sockets, std::uint64_t inode) {
    std::optional<int> found;
    std::lock_guard guard(lock_);
    if (remembered_.size() + sockets.size() > kRememberedLimit) remembered_.clear();
    for (const auto& socket : sockets) {
        remembered_.insert_or_assign(socket.inode, Sighting{identity, socket.fd});
        if (socket.inode == inode) found = socket.fd;
    }
    return found;
}

void SocketOwners::noteRecent(const platform::ProcessIdentity& identity,
                              std::shared_ptr<const platform::ProcessHold> hold, int fd) {
    std::lock_guard guard(lock_);
    Recent entry{identity, std::move(hold), {}};
    const auto found =
        std::find_if(recent_.begin(), recent_.end(), [&](const Recent& known) { return known.identity == identity; });
    if (found != recent_.end()) {
        entry = std::move(*found);
        recent_.erase(found);
    }
    // A process that had the same id before is over.
    std::erase_if(recent_, [&](const Recent& known) { return known.identity.pid == identity.pid; });
    std::erase(entry.likely, fd);
    entry.likely.insert(entry.likely.begin(), fd);
    if (entry.likely.size() > kLikelyDescriptors) entry.likely.pop_back();
    recent_.push_front(std::move(entry));
    if (recent_.size() > kRecentOwners) recent_.pop_back();
}

void SocketOwners::forgetRecent(const platform::ProcessIdentity& identity) {
    std::lock_guard guard(lock_);
    std::erase_if(recent_, [&](const Recent& known) { return known.identity == identity; });
}

std::vector<SocketOwners::Recent> SocketOwners::recentOwners() {
    std::lock_guard guard(lock_);
    return {recent_.begin(), recent_.end()};
}

}  // namespace vorlane
