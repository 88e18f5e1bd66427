#pragma once
// Which process holds a socket of this machine, found from the socket's inode when a diverted
// flow is accepted (the app may exit right after). Every socket descriptor seen while searching
// is remembered by inode, and the processes that owned recent flows are searched first, so an
// app that opens many connections costs a look at a few of its own descriptors per flow, not a
// walk of every process.
//
// A recent owner is kept with a hold on the process (platform::ProcessHold), so that what is
// read of it is never that of a later process given the same id, and with the descriptor
// numbers at which its last flows' sockets were found: an app's new socket mostly takes the
// number one of its closed ones had. Each of those descriptors is read for what it is now (a
// number is reused by other sockets all the time); only when none of them is the socket are all
// of the process's descriptors listed.
//
// Thread-safe: the descriptors are read without holding the memory's lock, so a walk of every
// process (slow on a busy machine) on one thread never holds up a quick look on another.
#include <cstdint>
#include <deque>
#include <memory>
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
    // Descriptor numbers tried first for each recent owner.
    static constexpr std::size_t kLikelyDescriptors = 4;

    explicit SocketOwners(const platform::ProcessTable& table = platform::ProcessTable::system()) : table_(table) {}
    SocketOwners(const SocketOwners&) = delete;
    SocketOwners& operator=(const SocketOwners&) = delete;

    // A process found holding a socket, and the hold through which it was found: ask it what
    // else is wanted of the process (by id, the answer could be a later process's).
    struct Holder {
        platform::ProcessIdentity identity;
        std::shared_ptr<const platform::ProcessHold> hold;
    };

    // The process holding the socket now, when it is one seen before: the one that held it when
    // last looked at, or one of the recent owners (a few processes' descriptors are read).
    std::optional<platform::ProcessIdentity> knownOwner(std::uint64_t inode);
    std::optional<Holder> knownHolder(std::uint64_t inode);
    // The process holding the socket now, among every process once the known ones do not have
    // it; absent when no process does (it has exited, or the socket was passed on and closed).
    std::optional<platform::ProcessIdentity> owner(std::uint64_t inode);
    std::optional<Holder> holder(std::uint64_t inode);
    // The recent owner holding the TCP connection with these loopback ends in network
    // namespace `network` (ProcessTable::network), found by looking at its likely descriptors
    // directly. Absent when none of them is that connection now, or the holds cannot look:
    // the socket table has to tell then.
    std::optional<Holder> knownLoopbackHolder(const platform::LoopbackPorts& ends, std::uint64_t network);

private:
    struct Sighting {
        platform::ProcessIdentity owner;
        int fd = -1;
    };
    // A process that owned a recent flow.
    struct Recent {
        platform::ProcessIdentity identity;
        std::shared_ptr<const platform::ProcessHold> hold;
        std::vector<int> likely;  // descriptor numbers of its last flows' sockets, latest first
    };

    // knownHolder(), noting the processes whose descriptors were all listed.
    std::optional<Holder> knownHolder(std::uint64_t inode, std::vector<std::int32_t>& searched);
    // Whether the recent owner has the socket now: its likely descriptors first, then all of
    // them. Its memory is updated; an owner that has ended is forgotten.
    bool searchRecent(const Recent& recent, std::uint64_t inode);
    // Remembers the process's sockets; the descriptor of `inode` among them.
    std::optional<int> remember(const platform::ProcessIdentity& identity,
                                const std::vector<platform::SocketDescriptor>& sockets, std::uint64_t inode);
    void noteRecent(const platform::ProcessIdentity& identity, std::shared_ptr<const platform::ProcessHold> hold,
                    int fd);
    void forgetRecent(const platform::ProcessIdentity& identity);
    std::vector<Recent> recentOwners();

    const platform::ProcessTable& table_;
    std::mutex lock_;  // guards the two fields below, never held while reading the table
    std::unordered_map<std::uint64_t, Sighting> remembered_;
    std::deque<Recent> recent_;
};

}  // namespace vorlane
