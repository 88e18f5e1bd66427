#pragma once
// The socket owner lookup of a machine whose kernel keeps no record of sockets' makers: the
// socket is found in the process table's socket table, and its holder among the processes'
// descriptors (SocketOwners: the processes that held recent sockets are looked at first, and
// only a socket no known process holds costs a walk of every process). A loopback connection
// (a browser meeting a gateway) is first looked for at the descriptors where the recent holders'
// last connections were, each socket telling its own ends: a browser seen before costs no
// question to the socket table. The only walker of processes' descriptors; the kernel's lookup
// (extension/linux) falls back on it too.
//
// Thread-safe.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/traffic/ProcessPathResolver.h"
#include "engine/traffic/SocketOwnerLookup.h"
#include "engine/traffic/SocketOwners.h"
#include "platform/ProcessTable.h"

namespace vorlane {

class ProcessSocketOwners final : public SocketOwnerLookup {
public:
    explicit ProcessSocketOwners(const platform::ProcessTable& table = platform::ProcessTable::system());

    // TCP connections only: the process table has no datagram table (a UDP socket is unknown).
    Look look(const SocketEnds& ends) override;
    std::optional<SocketOwner> search(std::uint64_t socket, bool user) override;

    // The holder of the socket `inode`, when it is one of the processes seen lately (`search`
    // otherwise).
    Look lookInode(std::uint64_t inode, bool user);
    // The holder of a TCP connection between 127.0.0.1 (or ::1) on both ends, when it is at a
    // recent holder's likely descriptor; absent when the socket table has to tell.
    std::optional<SocketOwner> lookLoopback(const SocketEnds& ends);

private:
    // What the rules see of the process; absent once it has ended or its program cannot be
    // read. With `user`, everything is read through the hold it was found by.
    std::optional<SocketOwner> ownerOf(const SocketOwners::Holder& holder, bool user);
    std::string canonical(const std::string& executable);

    static constexpr std::size_t kCanonicalLimit = 4096;

    const platform::ProcessTable& table_;
    SocketOwners walker_;
    ProcessPathResolver paths_;
    std::mutex lock_;  // guards the map below
    std::unordered_map<std::string, std::string> canonicalByExecutable_;
};

}  // namespace vorlane
