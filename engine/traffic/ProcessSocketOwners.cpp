#include "engine/traffic/ProcessSocketOwners.h"

#include <arpa/inet.h>

#include "engine/model/ApplicationRule.h"

namespace vorlane {
namespace {

// The ends as a socket between 127.0.0.1 (an IPv4-mapped one too) or ::1 tells them of itself;
// absent for other addresses.
std::optional<platform::LoopbackPorts> exactLoopback(const SocketEnds& ends) {
    const auto kind = [](const sockaddr_storage& address) -> int {
        if (address.ss_family == AF_INET)
            return reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr == htonl(INADDR_LOOPBACK) ? AF_INET : 0;
        if (address.ss_family != AF_INET6) return 0;
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return AF_INET6;
        static const in6_addr mapped = {{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}}};
        return IN6_ARE_ADDR_EQUAL(&v6, &mapped) ? AF_INET : 0;
    };
    const int own = kind(ends.own);
    if (ends.protocol != IPPROTO_TCP || own == 0 || own != kind(ends.peer)) return std::nullopt;
    return platform::LoopbackPorts{ends.ownPort(), ends.peerPort(), own == AF_INET6};
}

}  // namespace

ProcessSocketOwners::ProcessSocketOwners(const platform::ProcessTable& table) : table_(table), walker_(table), paths_(table) {}

SocketOwnerLookup::Look ProcessSocketOwners::look(const SocketEnds& ends) {
    if (ends.protocol != IPPROTO_TCP) return Look::unknown();
    if (auto owner = lookLoopback(ends)) return Look::of(std::move(*owner));
    // No socket with these ports means no owner, without a look at a single process.
    const auto inodes = table_.tcpSocketInodes(ends.ownPort(), ends.peerPort());
    if (inodes.empty()) return Look::unknown();
    for (const auto inode : inodes)
        if (const auto known = walker_.knownHolder(inode)) {
            if (auto owner = ownerOf(*known, ends.user)) return Look::of(std::move(*owner));
            return Look::unknown();
        }
    return {Look::Outcome::search, {}, inodes.front()};
}

std::optional<SocketOwner> ProcessSocketOwners::lookLoopback(const SocketEnds& ends) {
    const auto ports = exactLoopback(ends);
    if (!ports) return std::nullopt;
    // The namespace the ends belong to: a socket of another with the same ends is another
    // connection.
    const auto network = ends.network != 0 ? std::optional(ends.network) : table_.network();
    if (!network) return std::nullopt;
    const auto holder = walker_.knownLoopbackHolder(*ports, *network);
    if (!holder) return std::nullopt;
    // Found, but its program cannot be read (it has just ended): the socket table tells.
    return ownerOf(*holder, ends.user);
}

SocketOwnerLookup::Look ProcessSocketOwners::lookInode(std::uint64_t inode, bool user) {
    const auto known = walker_.knownHolder(inode);
    if (!known) return {Look::Outcome::search, {}, inode};
    if (auto owner = ownerOf(*known, user)) return Look::of(std::move(*owner));
    return Look::unknown();
}

std::optional<SocketOwner> ProcessSocketOwners::search(std::uint64_t socket, bool user) {
    const auto found = walker_.holder(socket);
    if (!found) return std::nullopt;
    return ownerOf(*found, user);
}

std::optional<SocketOwner> ProcessSocketOwners::ownerOf(const SocketOwners::Holder& holder, bool user) {
    const platform::ProcessIdentity& identity = holder.identity;
    SocketOwner owner;
    owner.process = identity;
    if (user) {
        // Read through the hold it was found by: the program and user of the process that holds
        // the socket now, never of a later one given its id, and after an exec the new program's.
        const auto& hold = holder.hold;
        if (!hold) return std::nullopt;
        const auto executable = hold->executablePath();
        if (!executable) return std::nullopt;
        // The path app rules match: the file its exec named (a script, where the program is its
        // interpreter), as without the user.
        const auto executed = table_.executedPath(identity.pid, identity.startTime);
        owner.path = canonical(executed ? *executed : *executable);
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
