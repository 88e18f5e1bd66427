#pragma once
// Which process holds a socket of this machine, found from the socket's inode when a diverted
// flow is accepted (the app may exit right after). Every socket descriptor seen while searching
// is remembered by inode, and the processes that owned recent flows are searched first, so an
// app that opens many connections costs one look at its own descriptors per flow, not a walk
// of every process.
//
// Thread-safe: the descriptors are read without holding the memory's lock, so a walk of every
// process (slow on a busy machine) on one thread never holds up a quick look on another.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/ProcessTable.h"

namespace vorlane {

class SocketOwners {
public:
    // More remembered inodes than this empty the memory (sockets come and go).
    static constexpr std::size_t kRememberedLimit = 16384;
    static constexpr std::size_t kRecentOwners = 8;

    explicit SocketOwners(const platform::ProcessTable& table = platform::ProcessTable::system()) : table_(table) {}
    SocketOwners(const SocketOwners&) = delete;
    SocketOwners& operator=(const SocketOwners&) = delete;

    // The process holding the socket now, when it is one seen before: the one that held it when
    // last looked at, or one of the recent owners (a few processes' descriptors are read).
    std::optional<platform::ProcessIdentity> knownOwner(std::uint64_t inode);
    // The process holding the socket now, among every process once the known ones do not have
    // it; absent when no process does (it has exited, or the socket was passed on and closed).
    std::optional<platform::ProcessIdentity> owner(std::uint64_t inode);

private:
    // Remembers the process's sockets; the process when `inode` is among them (its start time
    // read once, after its descriptors).
    std::optional<platform::ProcessIdentity> search(std::int32_t pid, std::uint64_t inode);
    void noteRecent(std::int32_t pid);
    std::vector<std::int32_t> recentOwners();

    const platform::ProcessTable& table_;
    std::mutex lock_;  // guards the two fields below, never held while reading the table
    std::unordered_map<std::uint64_t, platform::ProcessIdentity> remembered_;
    std::deque<std::int32_t> recent_;
};

}  // namespace vorlane
