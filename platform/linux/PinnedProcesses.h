#pragma once
// The kernel's own list of the processes whose program an app rule names, and the owner of each
// socket they open (bpf/PinnedProcesses.bpf.c, compiled with the project and loaded through
// libbpf). Exec, fork and exit are followed inside the kernel, so a process is known as pinned
// before its new program runs; its program is the file the user chose (a script, not its
// interpreter; a program started through the dynamic loader, not the loader). Each UDP socket
// such a process creates in the network namespace the object was loaded in carries the tag mark
// from its creation on, and each TCP one from its connect (so that a listening socket and the connections it accepts carry none): by connect()
// or a fast open alike, whoever connects a socket a pinned process made, and any socket a
// pinned process connects. The owner (process, start, program name, bundle) is kept under the
// socket's cookie, where it stays after the process has exited. A tagged socket is never bound
// to one interface (the divert could not route it): it follows its rule whatever it binds to,
// or its connect is refused. A datagram socket such a process did not make (inherited across
// an exec, handed over) takes the tag as the process connects it or sends with it. A socket of
// any other process that is bound to one interface when it connects (TCP, or UDP through
// connect) carries the exempt mark: it leaves by its interface. Whatever road a socket came by,
// what a pinned process sends leaves by no device around the divert: a packet of a tagged
// socket that would (but for multicast and broadcast), a datagram the process sends with a
// socket that has no tag, and a TCP connection made outside its rule that it sends on are
// dropped as they leave.
//
// The programs are attached through links this object holds: they go with it, and with the
// process if it dies; unless they are loaded with a folder in the BPF file system, where the
// links and maps are pinned: then they stay attached after the object and the process, so that
// pinned processes are still told apart (and kept offline by the divert's guard) while no daemon
// runs. A later load with the same folder takes over the maps (the processes known by then stay
// known) and replaces the links without a moment detached; unpin() detaches them. Only pinned
// maps of another layout (an earlier version's) are replaced; any other failure leaves the
// pinned programs and maps as they are, still holding what the last run pinned. Each load
// numbers its bundles anew under a generation of its own, kept in the pinned maps: a record
// made under an earlier load names no bundle of this one. Loaded once per flow source; usable
// from several threads at once.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/ProcessTable.h"
#include "platform/linux/UniqueFd.h"

namespace vorlane::platform {

// Who created a socket, as the kernel recorded it at that moment.
struct SocketOwner {
    ProcessIdentity process;  // its pid and start time in clock ticks since boot
    std::string program;      // the file name of its program (cut to 47 bytes)
    std::string bundle;       // the pinned bundle path its program lies in (or is)
    friend bool operator==(const SocketOwner&, const SocketOwner&) = default;
};

class PinnedProcesses {
public:
    // Loads and attaches the programs in the calling thread's network namespace, tagging with
    // `tagMark` and giving `exemptMark` to the sockets of other processes that are bound to an
    // interface when they connect (0: none); or why that cannot be done here (no BPF, no cgroup
    // v2, not root, a kernel without the hooks).
    // With `pinFolder` (a folder in a mounted BPF file system, made when missing), they are
    // pinned there as above; a failure then leaves what is pinned there in place. A folder
    // found there is used only when it is this user's own (a folder, no link, closed to group
    // and others, in folders no other user may change); otherwise the load says why.
    // How a load's reason begins when the pin folder's parent is no BPF file system, and when a
    // folder found there is refused.
    static constexpr std::string_view kNoFileSystem = "no BPF file system at ";
    static constexpr std::string_view kFolderRefused = "the pin folder is not ";
    static std::variant<std::unique_ptr<PinnedProcesses>, std::string> load(std::uint32_t tagMark, std::uint32_t exemptMark,
                                                                            const ProcessTable& processes = ProcessTable::system(),
                                                                            const std::string& pinFolder = {});
    // Detaches the programs pinned in `pinFolder` and removes the folder; nothing, or why not
    // (no folder there is no failure, nor is a folder that is not this user's own: nothing of
    // ours is pinned there, and what is there is left alone).
    static std::optional<std::string> unpin(const std::string& pinFolder);
    // Whether every program is pinned in `pinFolder` (so pinned processes are still told apart
    // while no daemon runs): the folder is this user's own, and each program's pin there is a
    // BPF link made by this user (not a link of the file system, nor another object under its
    // name); false for an empty folder name.
    static bool pinnedIn(const std::string& pinFolder);
    ~PinnedProcesses();
    PinnedProcesses(const PinnedProcesses&) = delete;
    PinnedProcesses& operator=(const PinnedProcesses&) = delete;

    // The bundles (canonical paths of programs or of folders holding them) whose processes are
    // pinned from now on: new execs at once, running processes found by one look at the process
    // table. A bundle that cannot be read (missing, or in a folder the daemon may not search)
    // pins nothing: it is returned with the reason. Processes of bundles dropped here keep their
    // sockets but their new ones are not tagged.
    std::vector<std::pair<std::string, std::string>> pin(const std::vector<std::string>& bundles);

    // The owner of a tagged socket, by the socket's cookie; absent for a socket no pinned
    // process created. With `forget`, the record goes (a TCP socket connects once). Its bundle
    // is empty when the record names a bundle this object does not know: one made under an
    // earlier load in the same pin folder, which numbered its bundles in a generation of its own.
    std::optional<SocketOwner> owner(std::uint64_t cookie, bool forget);

    // A descriptor of its own that turns readable when the kernel programs found sockets to
    // settle (empty where it cannot be had): a socket
    // a pinned process holds but did not make under its rule (inherited across its exec, or
    // handed over, and connected already) that it sent on; the kernel drops what it sends with
    // it. settle() then settles each as the sockets older than the pin are: a datagram socket is
    // tagged (and follows the rule from its next datagram on), a connection is tagged and shut
    // down.
    UniqueFd unsettledSockets() const;
    void settle();

    // The pinned bundle that holds `path` (the longest), among those of the last pin().
    std::optional<std::string> bundleHolding(const std::string& path) const;

    // Why the maps pinned by an earlier run were replaced at this load (they were of another
    // layout: what they held is lost); absent when they were taken over or there were none.
    const std::optional<std::string>& replacedMaps() const { return replaced_; }

    // What the kernel programs could not write since they were first loaded (pinned: since the
    // first run that pinned them), summed over the CPUs.
    struct Failures {
        std::uint64_t processesNotEntered = 0;  // pinned processes whose sockets go untagged
        std::uint64_t socketsNotRecorded = 0;   // pinned processes' sockets without an owner
        friend bool operator==(const Failures&, const Failures&) = default;
    };
    Failures failures() const;
    // The same, of the programs pinned in `pinFolder` (this user's own folder), while no object
    // holds them; zero where nothing is pinned.
    static Failures pinnedFailures(const std::string& pinFolder);

private:
    struct Objects;
    struct Pinned {
        std::uint32_t id = 0;  // this load's generation, and the bundle's index
        std::uint64_t ino = 0;
        std::uint32_t dev = 0;
    };
    PinnedProcesses(std::unique_ptr<Objects> objects, const ProcessTable& processes, std::uint32_t tagMark,
                    std::uint32_t exemptMark, std::uint64_t netns, std::uint32_t generation,
                    std::optional<std::string> replaced);
    // The sockets a pinned process made before it was entered carry no tag: each of them in
    // this network namespace, TCP or UDP, without a mark or with the exempt mark (an unpinned
    // process bound it to an interface and connected it), gets an owner record, and the tag
    // but for a TCP one that has not connected (it gets the tag as it connects) and for its TCP
    // listeners and the connections they accepted (left alone); tagged, it loses any binding
    // to an interface; a TCP one that has connected (or is connecting) is shut down (its
    // packets went straight out; the app's next connection is made under its rule).
    // With `only`, just the socket of that cookie, and whenever asked (not once per process).
    void tagOlderSockets(std::int32_t pid, std::uint32_t app, std::uint64_t start, const std::string& program,
                         std::optional<std::uint64_t> only = std::nullopt);
    // Enters the running processes whose program lies in a pinned bundle, each confirmed by
    // looking again after the entry is written (an exec in between is then seen).
    void enterRunningProcesses();
    std::optional<std::uint32_t> idHolding(const std::string& path) const;  // lock held
    // The system's dynamic loaders named to the kernel programs anew.
    void refreshLoaders();
    // The paths of `bundles` and of the links to programs in them, named to the kernel programs
    // anew (a script is found by the path its exec was given).
    void refreshPaths(const std::unordered_map<std::string, Pinned>& bundles);
    // The links in the folders of programs, by their paths, with the canonical paths they lead
    // to; a folder is read again only when it changed (lock held).
    std::vector<std::pair<std::string, std::string>> programLinks();
    // At the first pin(): what an earlier load numbered goes from the maps once this load's
    // numbers are in (its processes still pinned entered again under them), so that nothing of
    // the earlier numbering is taken for a bundle of this one.
    void dropEarlierNumbering();
    // Processes whose entry an earlier load numbered: entered again under this load's number
    // where their program is pinned now; how many were.
    std::size_t reenterEarlierEntries();

    std::unique_ptr<Objects> objects_;
    const ProcessTable& processes_;
    const std::uint32_t tagMark_;
    const std::uint32_t exemptMark_;
    const std::uint64_t netns_;
    const std::uint32_t generation_;
    const std::optional<std::string> replaced_;
    mutable std::mutex lock_;  // guards the members below; held across pin() as a whole
    std::unordered_map<std::string, std::uint32_t> ids_;  // every bundle ever pinned: ids never reused
    std::vector<std::string> bundles_;                    // by id - 1
    std::unordered_map<std::string, Pinned> pinned_;      // the bundles pinned now
    std::set<std::pair<std::int32_t, std::uint64_t>> swept_;  // processes whose older sockets were tagged
    // Per folder of programs: when it last changed (seconds, nanoseconds), and its links then.
    std::unordered_map<std::string, std::pair<std::pair<std::int64_t, std::int64_t>,
                                              std::vector<std::pair<std::string, std::string>>>>
        linkScans_;
    bool earlierDropped_ = false;
};

}  // namespace vorlane::platform
