#pragma once
// Who holds a socket of this machine, as the daemon's flows and browser gateways ask it on
// Linux: the kernel names the socket (sock_diag, by its two ends), and while the kernel programs
// that tell pinned processes apart are loaded, their record of the socket's maker answers
// (platform/linux/divert/PinnedProcesses.h: kept with the socket from its creation, after its program
// has exited too). A socket that carries the tag but whose record cannot be found is unknown,
// never taken for no pinned app's. The processes' descriptors are searched (ProcessSocketOwners)
// only where the kernel keeps no record: the programs not loaded, or a socket that no pinned
// process made; and for a pinned process's socket whose record names a bundle the loaded
// programs do not know (recorded under an earlier run, whose bundle numbers mean nothing to
// this one).
//
// Thread-safe: each look takes a netlink socket of its own from a small pool.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/traffic/ProcessSocketOwners.h"
#include "engine/traffic/SocketOwnerLookup.h"
#include "platform/ProcessTable.h"

#include "platform/linux/divert/PinnedProcesses.h"

namespace vorlane::platform {
namespace sockdiag {
class FlowInodes;
}
}  // namespace vorlane::platform

namespace vorlane {

class KernelSocketOwners final : public SocketOwnerLookup {
public:
    // Netlink sockets kept for the next looks; more looks at once open more.
    static constexpr std::size_t kKeptSockets = 8;

    explicit KernelSocketOwners(const platform::ProcessTable& processes = platform::ProcessTable::system());
    ~KernelSocketOwners();
    KernelSocketOwners(const KernelSocketOwners&) = delete;
    KernelSocketOwners& operator=(const KernelSocketOwners&) = delete;

    // Answers from the kernel's records of pinned processes from now on; null: from the
    // processes' descriptors.
    void useRecords(std::shared_ptr<platform::PinnedProcesses> records);
    std::shared_ptr<platform::PinnedProcesses> records() const;

    // With records, a socket no pinned process made is `unrecorded` (its inode given while a
    // process holds it); without, the holder is looked for among the processes seen lately
    // (a loopback connection first at their likely descriptors, before the kernel is asked).
    // A TCP connection between loopback addresses that the kernel does not find by its ends is
    // looked for by its ports between any addresses.
    Look look(const SocketEnds& ends) override;
    std::optional<SocketOwner> search(std::uint64_t socket, bool user) override;

private:
    // A search key of a socket an undecided process made (a socket's inode never has this bit).
    static constexpr std::uint64_t kUndecidedKey = 1ull << 63;
    static constexpr std::size_t kUndecidedKept = 4096;
    struct Undecided {
        platform::SocketOwner record;
        std::uint64_t inode = 0;
    };
    // What a record tells, once placed.
    Look lookOf(const platform::SocketOwner& record, std::optional<std::uint64_t> inode, bool user);
    std::unique_ptr<platform::sockdiag::FlowInodes> takeSocket();
    void keepSocket(std::unique_ptr<platform::sockdiag::FlowInodes> socket);

    ProcessSocketOwners processes_;
    mutable std::mutex lock_;  // guards the members below
    std::shared_ptr<platform::PinnedProcesses> records_;
    std::vector<std::unique_ptr<platform::sockdiag::FlowInodes>> sockets_;
    // Records of sockets of undecided processes, for the search their look asked for.
    std::map<std::uint64_t, Undecided> undecided_;
    std::uint64_t nextUndecided_ = 0;
};

}  // namespace vorlane
