#pragma once
// Finds the process on the other end of a loopback TCP connection: the one holding the socket
// whose local port is the peer's and whose foreign port is ours.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ProcessTable.h"

namespace vorlane {

class LoopbackPeer {
public:
    // Seconds of a clock that only moves forward (system uptime).
    using Uptime = std::function<double()>;
    using CandidateTest = std::function<bool(const std::string& canonicalExecutable)>;

    // The outcome of an ownership question, for callers that record it.
    struct Verdict {
        std::optional<std::string> ownerPath;  // absent: unknown
        static Verdict owner(std::string path) { return {std::move(path)}; }
        static Verdict unknown() { return {}; }
        friend bool operator==(const Verdict&, const Verdict&) = default;
    };

    // How long a computed candidate list is reused.
    static constexpr double candidateLifetime = 10;

    explicit LoopbackPeer(const platform::ProcessTable& table = platform::ProcessTable::system(),
                          Uptime uptime = steadyUptime);
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    // The canonical executable of a process holding a TCP socket from `localPort` to
    // `remotePort`. Processes whose executable passes `isCandidate` are searched first (their
    // list is kept for 10 s, whatever test later callers pass), then every other process.
    std::optional<std::string> owner(std::uint16_t localPort, std::uint16_t remotePort, const CandidateTest& isCandidate);

    // The process found by owner(): its id, its executable, and the hold through which it was
    // found holding the socket. Ask the hold what else is wanted of the process (its user): by
    // id, the answer could be a later process's.
    struct Holder {
        std::int32_t pid = 0;
        std::string path;  // canonical
        std::shared_ptr<const platform::ProcessHold> process;
        friend bool operator==(const Holder& a, const Holder& b) { return a.pid == b.pid && a.path == b.path; }
    };
    std::optional<Holder> holder(std::uint16_t localPort, std::uint16_t remotePort, const CandidateTest& isCandidate);
    // The same answer from what this object remembers only: a few descriptors of the
    // processes lately found holding such sockets, each looked at directly where the platform
    // can (else matched against the socket table). Absent means "not known without a scan",
    // not "no holder": ask holder() then. Quick enough for an I/O thread (no folder of /proc
    // is listed).
    std::optional<Holder> knownHolder(std::uint16_t localPort, std::uint16_t remotePort);

    // Whether the process holds such a socket; absent when its descriptors cannot be listed.
    static std::optional<bool> hasSocket(std::int32_t pid, std::uint16_t localPort, std::uint16_t remotePort,
                                         const platform::ProcessTable& table = platform::ProcessTable::system());
    static std::vector<std::int32_t> allPIDs(const platform::ProcessTable& table = platform::ProcessTable::system());
    static std::optional<std::string> executablePath(std::int32_t pid,
                                                     const platform::ProcessTable& table = platform::ProcessTable::system());

    static double steadyUptime();

private:
    struct Known {
        std::vector<std::int32_t> pids;
        double at = 0;
    };
    // A socket already traced to its holder: checked again with one look at that descriptor.
    struct Remembered {
        std::int32_t pid;
        int fd;
        std::string executable;  // as the platform reported it
        std::string canonical;
    };

    // A process lately found holding a socket, kept with a hold on it (whatever is read through
    // it is that process's, never a later one's with the same id), and with the descriptor
    // numbers its sockets had: a process opening one connection after another is given the
    // lowest free number, so its next socket usually sits at one of them, where one look finds
    // it.
    struct Recent {
        std::int32_t pid;
        std::shared_ptr<const platform::ProcessHold> hold;
        std::string executable;  // as the platform reported it
        std::string canonical;
        std::vector<int> fds;  // most recent first
    };

    std::optional<Holder> knownHolder(const std::vector<std::uint64_t>& inodes);
    // The holder of `inode` when it is the socket at descriptor `fd` of the held process, which
    // still runs `executable`.
    std::optional<Holder> confirm(const std::shared_ptr<const platform::ProcessHold>& hold, std::int32_t pid, int fd,
                                  std::uint64_t inode, const std::string& executable, const std::string& canonical);
    // A holder found: the socket (when its inode is known) and the process with its descriptor.
    void remember(std::optional<std::uint64_t> inode, std::int32_t pid, int fd, const std::string& executable, const std::string& canonical,
                  const std::shared_ptr<const platform::ProcessHold>& hold);
    std::vector<std::int32_t> computeCandidates(const CandidateTest& isCandidate);
    std::string canonical(const std::string& executable);
    std::optional<Holder> holderOf(std::int32_t pid, const std::vector<std::uint64_t>& inodes);

    static constexpr std::size_t kRememberedLimit = 4096;
    static constexpr std::size_t kRecentProcesses = 2;
    static constexpr std::size_t kRecentDescriptors = 8;

    const platform::ProcessTable& table_;
    Uptime uptime_;
    std::mutex lock_;  // guards the three fields below
    std::optional<Known> known_;
    std::unordered_map<std::uint64_t, Remembered> remembered_;         // by socket inode
    std::unordered_map<std::string, std::string> canonicalByExecutable_;  // bounded like remembered_
    std::vector<Recent> recent_;                                          // most recent first
};

}  // namespace vorlane
