#pragma once
// What the engine may learn about running processes: their ids, start times, executables and
// open sockets, and the TCP socket table. The Linux implementation reads /proc and asks the
// kernel's socket diagnostics; tests substitute their own table.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlane::platform {

// One process instance. Process ids are recycled; the start time (clock ticks since boot)
// tells a later process with the same id apart.
struct ProcessIdentity {
    std::int32_t pid = 0;
    std::uint64_t startTime = 0;
    friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// The 32 bytes that a flow carries to name the process that opened it: the pid as a 32-bit
// little-endian number at offset 0, the start time as a 64-bit little-endian number at
// offset 8, zeros elsewhere.
namespace ProcessToken {
constexpr std::size_t size = 32;
std::vector<std::uint8_t> encode(const ProcessIdentity& identity);
// Absent unless exactly `size` bytes.
std::optional<ProcessIdentity> decode(std::span<const std::uint8_t> token);
}  // namespace ProcessToken

// An open descriptor of a process that refers to a socket.
struct SocketDescriptor {
    int fd = -1;
    std::uint64_t inode = 0;
    friend bool operator==(const SocketDescriptor&, const SocketDescriptor&) = default;
};

// The ports of a TCP socket whose two ends are both 127.0.0.1 (or both ::1).
struct LoopbackPorts {
    std::uint16_t local = 0;
    std::uint16_t remote = 0;
    bool ipv6 = false;  // between ::1 (an IPv4-mapped 127.0.0.1 counts as 127.0.0.1)
    friend bool operator==(const LoopbackPorts&, const LoopbackPorts&) = default;
};

// What a descriptor of a held process was found to be when looked at directly.
struct SocketLook {
    bool looked = false;                 // false: this hold cannot look; ask the socket table
    std::optional<LoopbackPorts> ports;  // absent: no such socket (closed, another kind, ended)
    // With ports: the network namespace the socket belongs to (see ProcessTable::network); the
    // same ports mean another connection in another namespace.
    std::uint64_t network = 0;
};

// A hold on one process, taken while it runs: what is read through it is that process's, never
// that of a later process given the same id (once the process has ended, the hold answers
// nothing). Usable from several threads at once.
class ProcessHold {
public:
    virtual ~ProcessHold() = default;
    // The process's start time.
    virtual std::optional<std::uint64_t> startTime() const = 0;
    // Its open socket descriptors.
    virtual std::optional<std::vector<SocketDescriptor>> sockets() const = 0;
    // The inode of the socket that descriptor `fd` is now; absent when the descriptor is
    // closed or no socket.
    virtual std::optional<std::uint64_t> socketAt(int fd) const = 0;
    // The path of the program the process runs now (after an exec, the new one), as
    // ProcessTable::executablePath reports it.
    virtual std::optional<std::string> executablePath() const = 0;
    // The user who started it (its real user id); absent when unknown.
    virtual std::optional<std::uint32_t> userID() const = 0;
    // Descriptor `fd` looked at directly, without the socket table: its ports when it is now a
    // TCP socket between loopback addresses. Holds that cannot look say so.
    virtual SocketLook loopbackPortsAt(int fd) const {
        (void)fd;
        return {};
    }
};

// What is shown of one process: its parent, its run state as the kernel reports it ('R', 'S',
// 'D', 'T' stopped, 'Z' ended but not reaped, ...), its start time, its real user, the path of
// its executable (as executablePath reports it) and of the file its exec named (as executedPath
// reports it: a script, where the executable is its interpreter).
struct ProcessDescription {
    std::int32_t pid = 0;
    std::int32_t parent = 0;
    char state = 'R';
    std::uint64_t startTime = 0;
    std::optional<std::uint32_t> userID;
    std::string executable;
    std::string executed;
    friend bool operator==(const ProcessDescription&, const ProcessDescription&) = default;
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // Every process id, in the order the system lists them.
    virtual std::vector<std::int32_t> allPIDs() const = 0;
    // The start time of a running process.
    virtual std::optional<std::uint64_t> startTime(std::int32_t pid) const = 0;
    // The path of the process's executable as the kernel reports it (a file replaced since the
    // start loses its " (deleted)" mark). With `startTime`, only when the process that has
    // this id still is the one that started then.
    virtual std::optional<std::string> executablePath(std::int32_t pid,
                                                      std::optional<std::uint64_t> startTime = std::nullopt) const = 0;
    // The file the process's exec named, which is the file a user chose to run: its executable,
    // or where the exec named another file, that file (a script, which the kernel runs through
    // the interpreter of its "#!" line; a program started through the dynamic loader). With
    // `startTime` as above. Tables that cannot tell give the executable.
    virtual std::optional<std::string> executedPath(std::int32_t pid,
                                                    std::optional<std::uint64_t> startTime = std::nullopt) const {
        return executablePath(pid, startTime);
    }
    // The user who started the process (its real user id); absent when unknown. Tables that
    // cannot tell leave it absent. Asked by id, the answer may be a later process's: ask a
    // hold to know whose it is.
    virtual std::optional<std::uint32_t> userID(std::int32_t pid) const {
        (void)pid;
        return std::nullopt;
    }
    // The process described, every part read through one hold on it; absent when it has ended or
    // its executable cannot be read. Tables that cannot tell a parent and state leave them 0 and
    // 'R'.
    virtual std::optional<ProcessDescription> describe(std::int32_t pid) const;
    // The process's open socket descriptors; absent when its descriptors cannot be listed.
    virtual std::optional<std::vector<SocketDescriptor>> sockets(std::int32_t pid) const = 0;
    // A hold on the process that has the id now; null when none has. This table's own hold
    // answers from sockets() and checks the start time after each answer; tables that can pin
    // a process give their own.
    virtual std::unique_ptr<ProcessHold> hold(std::int32_t pid) const;
    // Whether descriptor `fd` of the process currently is the socket `inode`.
    virtual bool holdsSocket(std::int32_t pid, int fd, std::uint64_t inode) const = 0;
    // The inodes of TCP sockets (IPv4 and IPv6) of this network namespace whose local port is
    // `localPort` and whose foreign port is `remotePort`. Sockets between the usual loopback
    // addresses (127.0.0.1 or ::1 on both ends) are looked for first; only when there is none
    // are the other addresses searched.
    virtual std::vector<std::uint64_t> tcpSocketInodes(std::uint16_t localPort, std::uint16_t remotePort) const = 0;
    // The network namespace of the calling thread, by a number the kernel never gives another
    // namespace (the one holds' direct looks report); absent when it cannot be told. Tables
    // whose holds cannot look leave it absent.
    virtual std::optional<std::uint64_t> network() const { return std::nullopt; }

    // The table of this machine.
    static const ProcessTable& system();
};

}  // namespace vorlane::platform
