#pragma once
// The flow source of a Linux machine: the divert (an nftables table and a policy rule) sends the
// locally generated TCP and UDP that the tunnel settings select to transparent listeners of the
// daemon, and each new connection or app socket becomes a flow offered to the provider. A flow
// the provider hands back is relayed to its original destination by the source itself, on
// sockets carrying the exempt mark, uncounted. Stopping removes the divert; starting replaces
// one a crashed run left behind. A stop (and a crash) leaves the guard: what was pinned stays
// offline until the next start, or until routing is turned off on purpose (removeLeftDivert()).
//
// With settings that divert only what the rules claim, the kernel tells the processes of the
// claimed bundles apart (platform/linux/divert/PinnedProcesses.h): their sockets carry the tag mark
// from their creation, and a flow's owner is the kernel's record of its socket, found by the
// socket's cookie. Where the kernel cannot do that (no BPF, no cgroup v2), the source says so
// in the log and diverts every flow, finding owners among the processes' descriptors.
//
// Only ever started in the network namespace whose traffic it is meant to route: the daemon uses
// it when asked to (--flow-source linux), and tests run it inside namespaces of their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "extension/FlowSource.h"
#include "platform/KernelPipe.h"
#include "platform/ProcessTable.h"

namespace vorlane {

// The marks of the divert: packets to divert, and the daemon's own sockets, never diverted.
inline constexpr std::uint32_t kDivertMark = 0x5601;
inline constexpr std::uint32_t kExemptMark = 0x5602;
// The mark on the sockets of pinned processes, which the divert matches.
inline constexpr std::uint32_t kTagMark = 0x5603;

struct LinuxFlowSourceOptions {
    std::uint32_t divertMark = kDivertMark;
    std::uint32_t exemptMark = kExemptMark;
    std::uint32_t tagMark = kTagMark;
    // False: never load the kernel programs (as where they cannot be), and divert every flow.
    bool tellProcessesApart = true;
    // A folder in a mounted BPF file system where the kernel programs are pinned, so that they
    // outlive the daemon and the divert's guard keeps pinned processes offline while it is away
    // (PinnedProcesses.h); empty: not pinned (they go with the process).
    std::string pinFolder;
    // Where the pin folder's parent has no BPF file system, one is mounted there first (as
    // systemd does at boot), where the mount outlives the daemon (BpfFileSystem.h): for the
    // default folder, never for one a test or an administrator named.
    bool mountBpfFileSystem = false;
    // Where the source's notes go (the fallback above, an accept loop's failures).
    std::function<void(const std::string&)> log;
    // Where what it did of note goes (a file system it mounted); empty: with the notes above.
    std::function<void(const std::string&)> notice;
    unsigned routeTable = 7108;
    unsigned rulePriority = 5090;
    // A UDP association that carried nothing for this long is closed.
    double udpIdleSeconds = 60;
    // Pipes of the handed-back flows' kernel path, taken while bytes move; empty: a pool of the
    // source's own.
    std::shared_ptr<platform::PipePool> pipes = nullptr;
    // Where the owner of a new app's first TCP flow is searched among every process (blocking
    // work: every process's descriptors are read); empty: the source's executor.
    asio::any_io_executor blocking;
    // Executors of one thread each (a context run by a single thread) that serve the TCP flows:
    // each has a listener of its own, and a flow accepted there stays there with its socket
    // and everything done for it. Empty: the source's one listener, and each flow on a strand
    // of the source's executor.
    std::vector<asio::any_io_executor> flowExecutors;
};

// Removes what a source with these options left behind in the calling thread's network namespace
// once its process is gone (the policy rule; the kernel took its table). While a daemon holds
// the namespace's divert (DivertClaim.h) nothing is touched, and the refusal says who holds it;
// a running source's divert stays whole in any case. With `liftGuard` (routing turned off on
// purpose) the guard goes too, and the pinned kernel programs with it; without, pinned
// processes and claimed sites stay offline until the next start. Nothing, or why something
// could not be removed.
std::optional<std::string> removeLeftDivert(const LinuxFlowSourceOptions& options = {}, bool liftGuard = true);

// What a stopped or crashed source left holds in the calling thread's network namespace:
// pinned apps when the guard's table is there and the kernel programs that tag the sockets of
// pinned processes stay pinned in `options.pinFolder` (the daemon's own folder, each a link of
// its program: without them no new socket carries the tag, and the table alone would let pinned
// apps out); other apps' lookups of claimed sites when the guard holds their questions too (or
// no name was claimed).
GuardLeft guardLeftInPlace(const LinuxFlowSourceOptions& options = {});

// The members override FlowSource's without saying so: the source serves both forms of start,
// with the provider's flow handler and without one (every flow is then handed back).
class LinuxFlowSource final : public FlowSource {
public:
    explicit LinuxFlowSource(asio::any_io_executor executor, LinuxFlowSourceOptions options = {},
                             const platform::ProcessTable& processes = platform::ProcessTable::system());
    ~LinuxFlowSource();
    LinuxFlowSource(const LinuxFlowSource&) = delete;
    LinuxFlowSource& operator=(const LinuxFlowSource&) = delete;

    void start(const TunnelSettings& settings, std::weak_ptr<FlowHandler> handler, Ready ready);
    void start(const TunnelSettings& settings, Ready ready);
    void stop();
    Unclaimed claim(const DivertClaims& claims);
    // Whether the source tells pinned processes apart (after a start that asked it to).
    bool tellsProcessesApart() const;
    bool diverts() const;
    // Read from the kernel: the divert's policy rules and routes, and the chains of its tables.
    std::vector<std::string> divertMissing() const;
    // Puts back the policy rules, routes and guard that the kernel lost meanwhile.
    DivertRepair restoreDivert();
    // Kernel programs that could not be pinned (the pinned ones of the last run left in place),
    // and what the programs could not write (pinned processes not entered, sockets not recorded).
    std::vector<std::string> pinningErrors() const;
    std::optional<PinningReport> pinning() const;
    // The owner lookup of the source's flows: the kernel's record while it tells pinned
    // processes apart, else the processes' descriptors.
    std::shared_ptr<SocketOwnerLookup> socketOwners() const;

private:
    class Core;
    asio::any_io_executor executor_;
    std::shared_ptr<Core> core_;
};

}  // namespace vorlane
