#include "engine/traffic/ProcessSocketOwners.h"

#include "engine/model/ApplicationRule.h"

namespace vorlane {

ProcessSocketOwners::ProcessSocketOwners(const platform::ProcessTable& table) : table_(table), walker_(table), paths_(table) {}

SocketOwnerLookup::Look ProcessSocketOwners::look(const SocketEnds& ends) {
    if (ends.protocol != IPPROTO_TCP) return Look::unknown();
    // No socket with these ports means no owner, without a look at a single process.
    const auto inodes = table_.tcpSocketInodes(ends.ownPort(), ends.peerPort());
    if (inodes.empty()) return Look::unknown();
    for (const auto inode : inodes)
        if (const auto known = walker_.knownOwner(inode)) {
            if (auto owner = ownerOf(*known, ends.user)) return Look::of(std::move(*owner));
            return Look::unknown();
        }
    return {Look::Outcome::search, {}, inodes.front()};
}

SocketOwnerLookup::Look ProcessSocketOwners::lookInode(std::uint64_t inode, bool user) {
    const auto known = walker_.knownOwner(inode);
    if (!known) return {Look::Outcome::search, {}, inode};
    if (auto owner = ownerOf(*known, user)) return Look::of(std::move(*owner));
    return Look::unknown();
}

std::optional<SocketOwner> ProcessSocketOwners::search(std::uint64_t socket, bool user) {
    const auto found = walker_.owner(socket);
    if (!found) return std::nullopt;
    return ownerOf(*found, user);
}

std::optional<SocketOwner> ProcessSocketOwners::ownerOf(const platform::ProcessIdentity& identity, bool user) {
    SocketOwner owner;
    owner.process = identity;
    if (user) {
        // Read through a hold: the program and user of the process that holds the socket now,
        // never of a later one given its id, and after an exec the new program's.
        const std::shared_ptr<const platform::ProcessHold> hold = table_.hold(identity.pid);
        if (!hold || hold->startTime() != identity.startTime) return std::nullopt;
        const auto executable = hold->executablePath();
        if (!executable) return std::nullopt;
        owner.path = canonical(*executable);
        owner.userID = hold->userID();
    } else {
        const auto token = platform::ProcessToken::encode(identity);
        auto path = paths_.path(token);
        if (!path) return std::nullopt;
        owner.path = std::move(*path);
    }
    owner.program = owner.path.substr(owner.path.rfind('/') + 1);
    return owner;
}

// The kernel reports executables with links already resolved, so the canonical form of each
// distinct path is worked out once.
std::string ProcessSocketOwners::canonical(const std::string& executable) {
    {
        const std::lock_guard guard(lock_);
        if (const auto found = canonicalByExecutable_.find(executable); found != canonicalByExecutable_.end())
            return found->second;
    }
    std::string canonical = canonicalPath(executable);
    const std::lock_guard guard(lock_);
    if (canonicalByExecutable_.size() >= kCanonicalLimit) canonicalByExecutable_.clear();
    canonicalByExecutable_.emplace(executable, canonical);
    return canonical;
}

}  // namespace vorlane
