#pragma once
// The kernel's own list of the processes whose program an app rule names, and the owner of each
// socket they open (bpf/PinnedProcesses.bpf.c, compiled with the project and loaded through
// libbpf). Exec, fork and exit are followed inside the kernel, so a process is known as pinned
// before its new program runs; its program is the file the user chose (a script, not its
// interpreter; the file an interpreter or a loader named on its command line runs; an AppImage
// and what it starts from its image), for the bundles of the user it runs as only
// (ProcessPlace.h says how). Where the kernel cannot tell at exec (a file named on an
// interpreter's command line), the process is undecided: its sockets are tagged, and this
// object settles it with the same answer as soon as the kernel tells it of the exec, on a
// worker of the process's user (UserWorkers.h). Each UDP socket
// such a process creates in the network namespace the object was loaded in carries the tag mark
// from its creation on, and each TCP one from its connect (so that a listening socket and the connections it accepts carry none): by connect()
// or a fast open alike, whoever connects a socket a pinned process made, and any socket a
// pinned process connects. The owner (process, start, program name, bundle) is kept in the
// socket's own storage, which lives as long as the socket (after the process has exited too)
// and which no other socket can push out; a connection's is kept by its cookie a while after its
// last descriptor closed (a program that sent and exited at once). A tagged socket is never bound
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
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/ProcessTable.h"
#include "platform/linux/divert/bpf/PinnedLayout.h"

struct sockaddr;

namespace vorlane::platform {

class OwnerLookup;
class PinnedPlacement;
class PinnedPrograms;

// A bundle and the user whose rule pins it: its processes of that user alone are pinned to it
// (two users may pin the same file, each for their own processes).
struct PinnedBundle {
    std::string path;  // canonical: a program, or a folder holding programs
    std::uint32_t user = 0;
    friend auto operator<=>(const PinnedBundle&, const PinnedBundle&) = default;
};

// Who created a socket, as the kernel recorded it at that moment.
struct SocketOwner {
    ProcessIdentity process;  // its pid and start time in clock ticks since boot
    std::string program;      // the file name of its program (cut to 47 bytes)
    std::string bundle;       // the pinned bundle path its program lies in (or is)
    std::uint32_t user = 0;   // the user it ran as
    enum class Kind {
        pinned,     // to `bundle`
        earlier,    // to a bundle an earlier load numbered (`bundle` empty)
        undecided,  // the kernel could not place its exec: placed() answers
        none,       // placed: no pinned app's (`bundle` empty)
    };
    Kind kind = Kind::pinned;
    // With `undecided`: the exec whose place the kernel awaits; whether the process has run a
    // program of no bundle since (the answer holds only when it is sticky).
    std::uint64_t exec = 0;
    bool stickyOnly = false;
    // How the place was decided: by the kernel at its exec (or by the look at running
    // processes), by the kernel as the interpreter opened the file it was given, or by this
    // object's answer (an undecided owner: not yet).
    enum class Decision { exec, open, daemon };
    Decision decision = Decision::exec;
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
    // Whether any program is pinned in `pinFolder` (this user's own folder, a BPF link made by
    // this user under a program's pin name), all of them or only some (an earlier version's
    // set); false for an empty folder name.
    static bool anyPinnedIn(const std::string& pinFolder);
    // Stops reading the programs' news and the work not begun; work under way that outlives
    // the workers' wait (a read of a user's file that does not return) ends later on its own.
    ~PinnedProcesses();
    PinnedProcesses(const PinnedProcesses&) = delete;
    PinnedProcesses& operator=(const PinnedProcesses&) = delete;

    // The bundles whose processes are pinned from now on: new execs at once, running processes
    // of their users found by one look at each user's processes (bounded: a user whose look
    // takes longer than a few seconds has it finish later, on their worker). Each bundle is the
    // file or folder at its path, looked at as its user (BundleFiles.h), and whatever file or
    // folder takes its place later (renamed over it, made anew there) is the bundle too, at
    // once, also while no daemon runs. A bundle with nothing there the user can reach (missing,
    // or in a folder closed to them), or that no longer fits the kernel's table (a user's share
    // of it is full), is returned with the reason; a missing one still pins its place. A full
    // table makes the kernel hold that user's processes it cannot place for this object to
    // place. Processes of bundles dropped here keep their sockets but their new ones are not
    // tagged. The same bundles again cost a look at each bundle's file only.
    std::vector<std::pair<std::string, std::string>> pin(const std::vector<PinnedBundle>& bundles);

    // What the kernel holds of the socket behind a diverted flow: the TCP connection from
    // `application` to `destination`, or the UDP socket that sends from `application` to
    // `destination`, whose cookie (and its mark, for a socket the kernel still keeps whole) the
    // socket diagnostics told. Never waits on pin().
    struct FlowRecord {
        enum class Kind {
            owner,    // `owner` made it (or connected it) as the kernel recorded
            none,     // no pinned or undecided process made it: it carries no tag
            unknown,  // it carries the tag but has no record, or it cannot be found any more (a
                      // connection its program closed, whose record is gone): its owner cannot
                      // be told, and its flow is never taken for no pinned app's
        };
        Kind kind = Kind::unknown;
        SocketOwner owner;
    };
    FlowRecord flowRecord(int protocol, const sockaddr* application, const sockaddr* destination, std::uint64_t cookie,
                          std::optional<std::uint32_t> mark) const;
    // The owner record of a socket this process holds a descriptor of; absent for a socket no
    // pinned or undecided process made.
    std::optional<SocketOwner> owner(int socket) const;

    // An undecided owner placed: pinned (its bundle) or none; absent where it cannot be told (its
    // process gone before it was placed, or its user's worker busy past the wait). Without
    // `wait`, only from what was answered already (a map lookup); with it, placed now if need
    // be, on the user's worker, waiting a second or two at most.
    std::optional<SocketOwner> placed(const SocketOwner& undecided, bool wait);

    // Why the maps pinned by an earlier run were replaced at this load (they were of another
    // layout: what they held is lost); absent when they were taken over or there were none.
    const std::optional<std::string>& replacedMaps() const;

    // Why the kernel cannot place a program started through an interpreter on its own, as the
    // interpreter opens the file its command line names (the kernel refuses the program that
    // follows the files programs open): such a program then waits for this object to place it,
    // and while no daemon runs, for the next; absent where the kernel places it.
    const std::optional<std::string>& opensUnfollowed() const;

    // How the execs of users with pinned bundles were placed since the programs were first
    // loaded (pinned: first pinned), summed over the CPUs: by the kernel at the exec, by the
    // kernel as an interpreter opened the file it was given, sent to the daemon; and how many
    // processes took an answer of the daemon's.
    struct Decisions {
        std::uint64_t placedAtExec = 0;
        std::uint64_t decidedAtOpen = 0;
        std::uint64_t sentToDaemon = 0;
        std::uint64_t tookDaemonsAnswer = 0;
        friend bool operator==(const Decisions&, const Decisions&) = default;
    };
    Decisions decisions() const;

    // What the kernel programs could not write since they were first loaded (pinned: since the
    // first run that pinned them), summed over the CPUs.
    struct Failures {
        std::uint64_t processesNotEntered = 0;  // pinned or undecided processes the table had no room for
        std::uint64_t socketsNotRecorded = 0;   // pinned processes' sockets without an owner
        std::uint64_t eventsNotSent = 0;        // undecided execs the daemon was not told of
        friend bool operator==(const Failures&, const Failures&) = default;
    };
    Failures failures() const;
    // The same, of the programs pinned in `pinFolder` (this user's own folder), while no object
    // holds them; zero where nothing is pinned.
    static Failures pinnedFailures(const std::string& pinFolder);

private:
    PinnedProcesses(std::shared_ptr<const PinnedPrograms> programs, std::shared_ptr<PinnedPlacement> placement,
                    std::unique_ptr<OwnerLookup> lookup);
    // The programs as loaded (PinnedPrograms.h); where they place processes (PinnedPlacement.h,
    // which settles the sockets they did not tag through SocketSweep.h), owning all that the work
    // it gives the users' workers uses, so that work still under way when this object goes (a read
    // of a user's file that does not return) keeps it until it ends; and the owners of sockets
    // (OwnerLookup.h).
    std::shared_ptr<const PinnedPrograms> programs_;
    std::shared_ptr<PinnedPlacement> placement_;
    std::unique_ptr<OwnerLookup> lookup_;
};

}  // namespace vorlane::platform
