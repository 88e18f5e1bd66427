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
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/ProcessTable.h"
#include "platform/linux/ProcessPlace.h"
#include "platform/linux/UserWorkers.h"
#include "platform/linux/bpf/PinnedLayout.h"

namespace vorlane::platform {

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
    ~PinnedProcesses();
    PinnedProcesses(const PinnedProcesses&) = delete;
    PinnedProcesses& operator=(const PinnedProcesses&) = delete;

    // The bundles whose processes are pinned from now on: new execs at once, running processes
    // of their users found by one look at each user's processes (bounded: a user whose look
    // takes longer than a few seconds has it finish later, on their worker). A bundle that
    // cannot be read (missing, or in a folder the daemon may not search), or that no longer
    // fits the kernel's table (a user's share of it is full), pins nothing: it is returned with
    // the reason, and a full table makes the kernel hold that user's processes it cannot place
    // for this object to place. Processes of bundles dropped here keep their sockets but their
    // new ones are not tagged. The same bundles again cost a look at each bundle's file only.
    std::vector<std::pair<std::string, std::string>> pin(const std::vector<PinnedBundle>& bundles);

    // The owner of a tagged socket, by the socket's cookie; absent for a socket no pinned or
    // undecided process created. With `forget`, the record goes (a TCP socket connects once).
    // Never waits on pin().
    std::optional<SocketOwner> owner(std::uint64_t cookie, bool forget);

    // An undecided owner placed: pinned (its bundle) or none; absent where it cannot be told (its
    // process gone before it was placed, or its user's worker busy past the wait). Without
    // `wait`, only from what was answered already (a map lookup); with it, placed now if need
    // be, on the user's worker, waiting a second or two at most.
    std::optional<SocketOwner> placed(const SocketOwner& undecided, bool wait);

    // Why the maps pinned by an earlier run were replaced at this load (they were of another
    // layout: what they held is lost); absent when they were taken over or there were none.
    const std::optional<std::string>& replacedMaps() const { return replaced_; }

    // Why the kernel cannot place a program started through an interpreter on its own, as the
    // interpreter opens the file its command line names (the kernel refuses the program that
    // follows the files programs open): such a program then waits for this object to place it,
    // and while no daemon runs, for the next; absent where the kernel places it.
    const std::optional<std::string>& opensUnfollowed() const { return opensUnfollowed_; }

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
    struct Objects;
    struct Settling;
    struct Pinned {
        std::uint32_t id = 0;  // this load's generation, and the bundle's index
        FileKey file;
        bool sticky = false;  // an AppImage
        friend bool operator==(const Pinned&, const Pinned&) = default;
    };
    // What owner checks and settling read, replaced whole by pin() (never waiting on it): the
    // bundles by number, and by their files.
    struct Published {
        std::vector<PinnedBundle> numbered;  // by index - 1
        PinnedFiles files;
    };
    PinnedProcesses(std::unique_ptr<Objects> objects, const ProcessTable& processes, std::uint32_t tagMark,
                    std::uint32_t exemptMark, std::uint64_t netns, std::uint32_t generation,
                    std::optional<std::string> replaced, std::optional<std::string> opensUnfollowed);
    std::shared_ptr<const Published> published() const;
    // The sockets a pinned process made before it was entered carry no tag: each of them in
    // this network namespace, TCP or UDP, without a mark or with the exempt mark (an unpinned
    // process bound it to an interface and connected it), gets an owner record, and the tag
    // but for a TCP one that has not connected (it gets the tag as it connects) and for its TCP
    // listeners and the connections they accepted (left alone); tagged, it loses any binding
    // to an interface; a TCP one that has connected (or is connecting) is shut down (its
    // packets went straight out; the app's next connection is made under its rule). Once per
    // process.
    void tagOlderSockets(std::int32_t pid, std::uint32_t app, std::uint32_t user, std::uint64_t start,
                         const std::string& program);
    // The same for the sockets of process `pid` that `owner` is written for (all, or only the one
    // of cookie `only`), whenever asked.
    void tagSockets(std::int32_t pid, const pinned::owner_record& owner, std::optional<std::uint64_t> only);
    // A socket a pinned process holds but did not make under its rule (inherited across its
    // exec, or handed over, and connected already), which the kernel programs found it sending
    // on around the divert (an event of `unsettled`; the kernel drops what it sends with it):
    // settled as the sockets older than the pin are, for the process's place now, while it runs
    // as the user it was found as (a datagram socket is tagged and follows the rule from its next
    // datagram on, a connection is tagged and shut down). An undecided process's is tagged as
    // undecided, as its own sockets are. On the user's worker.
    void settleSocket(const pinned::unsettled_socket& socket);
    // Enters the running processes of `user` that are pinned now (ProcessPlace.h: by their own
    // files, else their parent's sticky place), each confirmed by looking again after the entry
    // is written (an exec in between is then seen). On the user's worker.
    void enterRunningProcesses(std::uint32_t user, const std::vector<std::int32_t>& pids);
    // The place of a process of `user` as the look at running processes tells it (`known`: the
    // places told so far, by process).
    Place placeWithParents(std::int32_t pid, std::uint32_t user, const PinnedFiles& files,
                           std::map<std::int32_t, Place>& known, int depth = 0) const;
    // Places the exec the kernel told of (an event of `settling`) and writes the answer for the
    // kernel programs: from the process's /proc folder while it still runs that exec's program,
    // else from what the event says of the exec (its program and the beginning of its
    // arguments); absent where neither tells. On the user's worker.
    std::optional<Place> settle(const pinned::settle_event& event);
    // The place of an exec by what the event says of it, names resolved in `view` (the process,
    // or this daemon where the process is gone: a relative name only in the process's own
    // working folder, while it is the exec's).
    std::optional<Place> placeOfExec(const pinned::settle_event& event, const ProcessView& view, bool processAlive,
                                     const PinnedFiles& files) const;
    // The answer written for an exec, by the kernel programs' rules for a process that awaits it.
    std::optional<Place> answerOf(std::uint64_t exec, bool stickyOnly) const;
    // Whether that answer is the kernel's, made as the interpreter opened its file.
    bool answeredAtOpen(std::uint64_t exec) const;
    // Undecided processes whose exec the daemon was not told of (the ring was full, or no daemon
    // read it): settled as the kernel programs had told of them. On the reader's thread.
    void sweepUndecided();
    // News of an undecided exec, settled on its user's worker: at once, or where the open program
    // may decide it, once it has had the time to. On the reader's thread.
    void dispatch(std::shared_ptr<pinned::settle_event> event);
    // Whether the first pin() published this object's bundles: before that, an exec placed by
    // its files would be placed in none (an undecided process of a pinned bundle, started while
    // no daemon ran, let out before its bundle is known), so nothing is settled until then.
    // Waits for it at most `limit` (zero: only asks).
    bool published(std::chrono::milliseconds limit) const;
    // At the first pin(): what an earlier load numbered goes from the maps once this load's
    // numbers are in (its processes still pinned entered again under them), so that nothing of
    // the earlier numbering is taken for a bundle of this one.
    void dropEarlierNumbering();
    // Processes whose entry an earlier load numbered: entered again under this load's number
    // where their bundle is pinned now; how many were.
    std::size_t reenterEarlierEntries();
    std::optional<std::uint32_t> idOf(const PinnedBundle& bundle) const;  // lock held

    std::unique_ptr<Objects> objects_;
    const ProcessTable& processes_;
    const std::uint32_t tagMark_;
    const std::uint32_t exemptMark_;
    const std::uint64_t netns_;
    const std::uint32_t generation_;
    const std::optional<std::string> replaced_;
    const std::optional<std::string> opensUnfollowed_;
    UserWorkers workers_;
    mutable std::mutex lock_;  // guards the members below; held across pin() as a whole
    std::map<PinnedBundle, std::uint32_t> ids_;  // every bundle ever pinned: ids never reused
    std::vector<PinnedBundle> bundles_;          // by id - 1
    std::map<PinnedBundle, Pinned> pinned_;      // the bundles pinned now
    std::vector<std::pair<std::string, std::string>> unpinnable_;  // of the last pin()
    std::mutex sweptLock_;  // guards swept_
    std::set<std::pair<std::int32_t, std::uint64_t>> swept_;  // processes whose older sockets were tagged
    bool earlierDropped_ = false;
    mutable std::mutex publishedLock_;  // guards published_ and firstPublished_, held only to read or replace them
    mutable std::condition_variable publishedChanged_;
    std::shared_ptr<const Published> published_;
    bool firstPublished_ = false;
    std::unique_ptr<Settling> settling_;
};

}  // namespace vorlane::platform
