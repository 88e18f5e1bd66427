#pragma once
// Where the kernel programs place processes, kept as pin() says (PinnedProcesses.h): the bundles
// entered in their tables, the running processes of their users looked at and entered, and the
// execs the programs could not place (undecided) settled here, as the programs tell of them and
// by looks through their table for any they could not tell of. Each user's looks and settling run
// on that user's own worker (UserWorkers.h), so that a user whose files are slow to read holds up
// only their own. This object owns all that work uses: work still under way when it is stopped (a
// read of a user's file that does not return) holds it, and so all it uses, until that work ends.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ProcessTable.h"
#include "platform/linux/ProcessView.h"
#include "platform/linux/divert/PinnedProcesses.h"
#include "platform/linux/divert/PinnedPrograms.h"
#include "platform/linux/divert/ProcessPlace.h"
#include "platform/linux/divert/PublishedBundles.h"
#include "platform/linux/divert/SocketSweep.h"
#include "platform/linux/divert/UserWorkers.h"
#include "platform/linux/divert/bpf/PinnedLayout.h"

namespace vorlane::platform {

class PinnedPlacement : public std::enable_shared_from_this<PinnedPlacement> {
public:
    PinnedPlacement(std::shared_ptr<const PinnedPrograms> programs, std::shared_ptr<PublishedBundles> bundles,
                    const ProcessTable& processes);
    ~PinnedPlacement();
    PinnedPlacement(const PinnedPlacement&) = delete;
    PinnedPlacement& operator=(const PinnedPlacement&) = delete;
    // Starts reading the kernel programs' news, once this object is shared.
    void start();
    // Ends the reading and drops the work not begun; work still under way a few seconds later
    // keeps this object until it ends.
    void stop();

    // What PinnedProcesses::pin() and placed() do.
    std::vector<std::pair<std::string, std::string>> pin(const std::vector<PinnedBundle>& bundles);
    std::optional<SocketOwner> placed(const SocketOwner& undecided, bool wait);

private:
    struct Pinned {
        std::uint32_t id = 0;  // this load's generation, and the bundle's index
        std::optional<FileKey> file;    // the file or folder there now (absent: none)
        std::optional<FileKey> folder;  // where it is: the folder holding it and its name's hash
        std::uint64_t name = 0;
        bool sticky = false;  // an AppImage
        friend bool operator==(const Pinned&, const Pinned&) = default;
    };
    struct Settling;

    // A look at the user's running processes entered all of them, with `count` processes of
    // theirs not entered by the kernel before it began: the user is let go (but for bundles that
    // still do not fit).
    void markPlaced(std::uint32_t user, std::uint64_t count);
    // Enters the running processes of `user` that are pinned now (ProcessPlace.h: by their own
    // files, else their parent's sticky place), each confirmed by looking again after the entry
    // is written (an exec in between is then seen); whether each found its room in the table.
    // On the user's worker.
    bool enterRunningProcesses(std::uint32_t user, const std::vector<std::int32_t>& pids);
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
    // Undecided processes whose exec the daemon was not told of (the ring was full, or no daemon
    // read it): settled as the kernel programs had told of them. On the reader's thread.
    void sweepUndecided();
    // News of an undecided exec, settled on its user's worker: at once, or where the open program
    // may decide it, once it has had the time to. On the reader's thread.
    void dispatch(std::shared_ptr<pinned::settle_event> event);
    // At the first pin(): what an earlier load numbered goes from the maps once this load's
    // numbers are in (its processes still pinned entered again under them), so that nothing of
    // the earlier numbering is taken for a bundle of this one.
    void dropEarlierNumbering();
    // Processes whose entry an earlier load numbered: entered again under this load's number
    // where their bundle is pinned now; how many were.
    std::size_t reenterEarlierEntries();
    std::optional<std::uint32_t> idOf(const PinnedBundle& bundle) const;  // lock held

    const std::shared_ptr<const PinnedPrograms> programs_;
    const PinnedPrograms::Maps& maps_;  // the programs'
    const std::shared_ptr<PublishedBundles> bundles_;
    const ProcessTable& processes_;
    SocketSweep sweep_;
    UserWorkers workers_;
    mutable std::mutex lock_;  // guards the members below; held across pin() as a whole
    std::map<PinnedBundle, std::uint32_t> ids_;  // every bundle ever pinned: ids never reused
    std::vector<PinnedBundle> numbered_;         // by id - 1
    std::map<PinnedBundle, Pinned> pinned_;      // the bundles pinned now
    bool earlierDropped_ = false;
    std::mutex usersLock_;  // guards the users' entries in the maps and the two members below
    std::set<std::uint32_t> bundlesFull_;  // users some bundle of whom did not fit at the last pin()
    std::set<std::uint32_t> bundlesHeld_;  // those still held for it (until a look entered the rest)
    std::unique_ptr<Settling> settling_;
};

}  // namespace vorlane::platform
