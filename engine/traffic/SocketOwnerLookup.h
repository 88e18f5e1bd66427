#pragma once
// Which process holds a TCP connection or UDP socket of this machine: the one question that
// both a diverted flow (who sent it?) and a browser gateway (who connected?) ask. Implementations
// answer from the kernel's own record of the socket's maker where there is one, and search the
// processes' descriptors only where there is not.
//
// "Unknown" is an answer: a socket whose holder cannot be told could be anyone's, and a caller
// refuses what it would have granted to the owner (a pinned app's flow, a route's gateway).
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ProcessTable.h"

namespace vorlane {

// A socket by its two ends: a TCP connection from `own` to `peer`, or the UDP socket (connected
// or not) that sends from `own` to `peer`. Addresses are IPv4 or IPv6 (an IPv4-mapped one
// counts as IPv4).
struct SocketEnds {
    int protocol = IPPROTO_TCP;
    sockaddr_storage own{};
    sockaddr_storage peer{};
    // Whether the holder's user is wanted (it may cost a look at the process).
    bool user = false;
    // The network namespace the ends are in (platform::ProcessTable::network); 0: the calling
    // thread's, asked when needed. A caller that asks about one namespace again and again
    // (a gateway about its listener's) tells it once.
    std::uint64_t network = 0;

    // A TCP connection between two loopback ports (127.0.0.1 on both ends, as a browser meets
    // a local gateway). Implementations look for the same ports between other loopback
    // addresses when there is no such connection.
    static SocketEnds loopback(std::uint16_t ownPort, std::uint16_t peerPort, bool user);
    static SocketEnds of(int protocol, const sockaddr* own, const sockaddr* peer);
    bool isLoopback() const;
    std::uint16_t ownPort() const;
    std::uint16_t peerPort() const;
};

// The process that made or holds a socket.
struct SocketOwner {
    platform::ProcessIdentity process;
    // The canonical path of its program as the rules see it; for a program the kernel recorded
    // inside a bundle folder, the folder and the program's name.
    std::string path;
    // The file name of its program (the signing identifier of flows).
    std::string program;
    // Its user, when asked for and known. A look that found the socket in the kernel's table
    // also gives the socket's user here with `unrecorded` and `search`, where it knows no owner.
    std::optional<std::uint32_t> userID;
    friend bool operator==(const SocketOwner&, const SocketOwner&) = default;
};

class SocketOwnerLookup {
public:
    // What a quick look told.
    struct Look {
        enum class Outcome {
            owner,       // `owner` holds the socket (or made it, as the kernel recorded)
            unknown,     // no such socket any more, or its holder cannot be told
            unrecorded,  // the kernel keeps records of pinned processes' sockets and has none
                         // of this one: no pinned process made it
            search,      // not told without a walk of every process: search(`socket`)
        };
        Outcome outcome = Outcome::unknown;
        SocketOwner owner;
        // With `search`, and with `unrecorded` while a process holds the socket: its inode.
        std::uint64_t socket = 0;

        static Look of(SocketOwner owner) { return {Outcome::owner, std::move(owner), 0}; }
        static Look unknown() { return {}; }
    };

    virtual ~SocketOwnerLookup() = default;
    // Quick enough for an I/O thread: no folder of /proc is listed.
    virtual Look look(const SocketEnds& ends) = 0;
    // The holder of a socket a look left to search, among every process; absent: unknown.
    // Blocks: call it where a thread may wait (it reads every process's descriptors).
    virtual std::optional<SocketOwner> search(std::uint64_t socket, bool user) = 0;
};

}  // namespace vorlane
