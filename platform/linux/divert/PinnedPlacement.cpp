#include "platform/linux/divert/PinnedPlacement.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <tuple>

#include "platform/ThreadName.h"
#include "platform/linux/ExecutedFile.h"
#include "platform/linux/divert/BundleFiles.h"
#include "platform/linux/divert/BundleNumbers.h"
#include "platform/linux/divert/PinnedRecords.h"
#include "platform/linux/divert/PlaceAnswers.h"

namespace vorlane::platform {

namespace {

// The layouts the programs share with this file (bpf/PinnedLayout.h).
using ProgramKey = pinned::program_key;
using PlaceKey = pinned::place_key;
using ProgramValue = pinned::program_value;
using ProcessEntry = pinned::process_entry;
using BundlePath = pinned::bundle_path;
using UserState = pinned::user_state;
using SettleEvent = pinned::settle_event;
using SettledAnswer = pinned::settled_answer;
using UnsettledSocket = pinned::unsettled_socket;
using BundleNumbers::generationOf;

// How often a running process is looked at again when it changed while being entered.
constexpr int kConfirmations = 4;
// A user's share of the kernel's table of bundles: the table holds 16,384, so a user with
// many rules never crowds out another's.
constexpr std::size_t kBundlesPerUser = 2048;
// How long pin() waits for a user's look at their running processes, and an owner check for
// an undecided process to be placed; how often the table is looked through for undecided
// processes the daemon was not told of; how long an exec the open program may decide is left
// to it (an interpreter opens the file it is given as it starts).
constexpr auto kLookLimit = std::chrono::seconds(3);
constexpr auto kPlaceLimit = std::chrono::seconds(2);
constexpr int kSweepMilliseconds = 500;
// How long pin() waits for what the bundle paths of each user lead to (BundleFiles.h).
constexpr auto kBundleLookLimit = std::chrono::seconds(2);
constexpr auto kOpenGrace = std::chrono::seconds(10);
// How many news of undecided execs are kept while the bundles are not known yet (the table
// holds any beyond, for the first sweep).
constexpr std::size_t kHeldEvents = 65536;
constexpr const char* kFullTable = "the kernel's table of pinned apps is full for this user";

// What is left, of the time the open program is given to decide an exec made at `execTime` (ns
// since boot, as the kernel programs tell it).
std::chrono::nanoseconds openGraceLeft(std::uint64_t execTime) {
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return {};
    const auto since = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) -
                       std::chrono::nanoseconds(static_cast<std::int64_t>(execTime));
    return std::max(std::chrono::nanoseconds(0), std::chrono::duration_cast<std::chrono::nanoseconds>(kOpenGrace) - since);
}

// The keys of a map, read before any is deleted (a deletion while walking can restart the walk).
template <typename Key>
std::vector<Key> keysOf(int map) {
    std::vector<Key> keys;
    Key key{};
    for (const Key* previous = nullptr; bpf_map_get_next_key(map, previous, &key) == 0; previous = &keys.back())
        keys.push_back(key);
    return keys;
}

// The keys a pinned bundle is entered under in `programs` and `places`.
using FileKeys = std::set<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>>;
using PlaceKeys = std::set<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t>>;

ProgramKey programKey(const FileKey& file, std::uint32_t user) { return ProgramKey{file.ino, file.dev, user}; }
PlaceKey placeKey(const FileKey& folder, std::uint64_t name, std::uint32_t user) {
    return PlaceKey{folder.ino, name, folder.dev, user};
}

}  // namespace

// Reads the kernel programs' news of undecided execs as they come, and looks through their
// table for any it missed, each placed on the worker of the process's user; and their news of
// sockets to settle, each settled there too.
struct PinnedPlacement::Settling {
    ring_buffer* ring = nullptr;
    std::atomic<bool> stopping{false};
    std::thread reader;
    // Read and written on the reader's thread only: news that came before the first pin()
    // published the bundles, kept for then; and news of execs the open program may decide
    // first, by when they are settled here where it has not.
    std::vector<std::shared_ptr<SettleEvent>> held;
    std::multimap<std::chrono::steady_clock::time_point, std::shared_ptr<SettleEvent>> deferred;
    // Ends the reader: no news is read (and no callback runs) after it returns.
    void end() {
        stopping = true;
        if (reader.joinable()) reader.join();
    }
    ~Settling() {
        end();
        if (ring) ring_buffer__free(ring);
    }
};

PinnedPlacement::PinnedPlacement(std::shared_ptr<const PinnedPrograms> programs, std::shared_ptr<PublishedBundles> bundles,
                                 const ProcessTable& processes)
    : programs_(std::move(programs)),
      maps_(programs_->maps()),
      bundles_(std::move(bundles)),
      processes_(processes),
      sweep_(programs_, processes),
      settling_(std::make_unique<Settling>()) {}

PinnedPlacement::~PinnedPlacement() = default;

void PinnedPlacement::start() {
    // The work given to the workers holds this object: it may outlive stop().
    const auto onEvent = [](void* context, void* data, std::size_t size) -> int {
        auto* placement = static_cast<PinnedPlacement*>(context);
        if (size < sizeof(SettleEvent)) return 0;
        auto event = std::make_shared<SettleEvent>();
        std::memcpy(event.get(), data, sizeof *event);
        if (!placement->bundles_->published(std::chrono::milliseconds(0))) {
            // Kept until the bundles are known; the table holds the exec meanwhile, and a sweep
            // would find it too, but with less of what the exec was.
            if (placement->settling_->held.size() < kHeldEvents) placement->settling_->held.push_back(std::move(event));
            return 0;
        }
        placement->dispatch(std::move(event));
        return 0;
    };
    // A socket the programs found a pinned process sending on around the divert.
    const auto onSocket = [](void* context, void* data, std::size_t size) -> int {
        auto* placement = static_cast<PinnedPlacement*>(context);
        if (size < sizeof(UnsettledSocket)) return 0;
        UnsettledSocket socket{};
        std::memcpy(&socket, data, sizeof socket);
        placement->workers_.post(socket.user,
                                 [self = placement->shared_from_this(), socket] { self->sweep_.settleSocket(socket); });
        return 0;
    };
    settling_->ring = ring_buffer__new(maps_.settling, onEvent, this, nullptr);
    if (!settling_->ring) return;
    ring_buffer__add(settling_->ring, maps_.unsettled, onSocket, this);
    settling_->reader = std::thread([this, settling = settling_.get()] {
        nameThisThread("vorlane.settle");
        auto nextSweep = std::chrono::steady_clock::now();
        while (!settling->stopping) {
            auto wait = std::chrono::milliseconds(kSweepMilliseconds);
            if (!settling->deferred.empty())
                wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(settling->deferred.begin()->first -
                                                                                        std::chrono::steady_clock::now()),
                                  std::chrono::milliseconds(1), wait);
            ring_buffer__poll(settling->ring, static_cast<int>(wait.count()));
            if (!bundles_->published(std::chrono::milliseconds(0))) continue;
            for (auto& event : std::exchange(settling->held, {})) dispatch(std::move(event));
            const auto now = std::chrono::steady_clock::now();
            while (!settling->deferred.empty() && settling->deferred.begin()->first <= now) {
                auto event = std::move(settling->deferred.begin()->second);
                settling->deferred.erase(settling->deferred.begin());
                workers_.post(event->user, [self = shared_from_this(), event] { self->settle(*event); });
            }
            if (std::chrono::steady_clock::now() < nextSweep) continue;
            nextSweep = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSweepMilliseconds);
            sweepUndecided();
        }
    });
}

void PinnedPlacement::dispatch(std::shared_ptr<SettleEvent> event) {
    // The open program decides such an exec as the interpreter opens its file, soon after its
    // start; settled here only where it has not by then.
    if (event->awaitsOpen && !programs_->opensUnfollowed() && settling_->deferred.size() < kHeldEvents)
        if (const auto left = openGraceLeft(event->execTime); left.count() > 0) {
            settling_->deferred.emplace(std::chrono::steady_clock::now() + left, std::move(event));
            return;
        }
    workers_.post(event->user, [self = shared_from_this(), event] { self->settle(*event); });
}

void PinnedPlacement::stop() {
    // The reader ends first (it reads from this object, and gives the workers work), then the work
    // not begun; work under way past the workers' wait holds this object until it ends. The
    // reader's callbacks reach the settling through this object: it goes only once the reader has
    // ended (a reset ends it with the pointer already empty, and news read meanwhile found none).
    if (settling_) settling_->end();
    settling_.reset();
    workers_.stop();
}

std::vector<std::pair<std::string, std::string>> PinnedPlacement::pin(const std::vector<PinnedBundle>& bundles) {
    const std::lock_guard guard(lock_);
    std::vector<std::pair<std::string, std::string>> unpinnable;
    // What each bundle path leads to, looked at as its user on that user's worker: a user whose
    // files do not answer keeps the last answers, and holds up no other user.
    BundleFiles::Paths paths;
    for (const auto& bundle : bundles)
        if (!bundle.path.empty() && bundle.path.front() == '/') paths[bundle.user].push_back(bundle.path);
    const auto answers = BundleFiles::system().look(paths, kBundleLookLimit);
    std::map<std::uint32_t, std::size_t> answered;  // each user's answers taken so far
    std::map<PinnedBundle, Pinned> next;
    std::map<std::uint32_t, std::size_t> perUser;
    std::set<std::uint32_t> full;
    for (const auto& bundle : bundles) {
        if (bundle.path.empty() || bundle.path.front() != '/') {
            unpinnable.emplace_back(bundle.path, "not an absolute path");
            continue;
        }
        const BundleFile& found = answers.at(bundle.user)[answered[bundle.user]++];
        // Nothing there: no app to tell apart now, but whatever is put at its place is the app.
        if (!found.file) unpinnable.emplace_back(bundle.path, found.error);
        if (!found.file && !found.folder) continue;
        if (next.contains(bundle)) continue;
        if (++perUser[bundle.user] > kBundlesPerUser) {
            unpinnable.emplace_back(bundle.path, kFullTable);
            full.insert(bundle.user);
            continue;
        }
        if (!ids_.contains(bundle) && numbered_.size() >= BundleNumbers::kLargestIndex) {
            unpinnable.emplace_back(bundle.path, "too many bundles pinned since the daemon started");
            continue;
        }
        const auto index = static_cast<std::uint32_t>(numbered_.size() + 1);
        auto [id, added] = ids_.try_emplace(bundle, BundleNumbers::numberOf(programs_->generation(), index));
        if (added) {
            numbered_.push_back(bundle);
            BundlePath named{};
            named.user = bundle.user;
            if (bundle.path.size() < sizeof named.path) {
                std::memcpy(named.path, bundle.path.data(), bundle.path.size());
                bpf_map_update_elem(maps_.bundles, &id->second, &named, BPF_ANY);
            }
        }
        next[bundle] = Pinned{id->second, found.file, found.folder, pinned::wordHash(found.name.data(), found.name.size()),
                              found.image};
    }
    // New bundles first, so that an exec from now on finds them; then the processes already
    // running; only then the dropped bundles go.
    const std::uint8_t yes = 1;
    std::set<std::uint32_t> users, changedUsers;
    FileKeys fileKeys;
    PlaceKeys placeKeys;
    for (const auto& [bundle, pinned] : next) {
        users.insert(bundle.user);
        if (pinned.file) fileKeys.insert({pinned.file->ino, pinned.file->dev, bundle.user});
        if (pinned.folder) placeKeys.insert({pinned.folder->ino, pinned.name, pinned.folder->dev, bundle.user});
        const auto before = pinned_.find(bundle);
        if (before != pinned_.end() && before->second == pinned) continue;
        changedUsers.insert(bundle.user);
        const ProgramValue value{pinned.id, pinned.sticky ? static_cast<std::uint32_t>(pinned::kSticky) : 0u};
        bool entered = bpf_map_update_elem(maps_.active, &pinned.id, &yes, BPF_ANY) == 0;
        if (pinned.file) {
            const auto key = programKey(*pinned.file, bundle.user);
            entered = bpf_map_update_elem(maps_.programs, &key, &value, BPF_ANY) == 0 && entered;
        }
        if (pinned.folder) {
            const auto key = placeKey(*pinned.folder, pinned.name, bundle.user);
            entered = bpf_map_update_elem(maps_.places, &key, &value, BPF_ANY) == 0 && entered;
        }
        if (!entered) {
            unpinnable.emplace_back(bundle.path, kFullTable);
            full.insert(bundle.user);
        }
    }
    // A user whose bundles did not all fit has every process the kernel cannot place held for
    // this object to place (failing closed): the kernel programs tag them as undecided. So has
    // a user a process of whom the kernel programs could not enter (the table was full), until
    // a look at that user's running processes has entered them all: each such user is looked
    // at again, and nothing here lets them go before.
    std::set<std::uint32_t> heldByKernel;
    {
        const std::lock_guard usersGuard(usersLock_);
        for (const auto user : users) {
            UserState state{};
            const bool known = bpf_map_lookup_elem(maps_.users, &user, &state) == 0;
            if (!known) {
                const std::uint64_t none = 0;
                bpf_map_update_elem(maps_.overflows, &user, &none, BPF_NOEXIST);
            }
            const auto count = PlaceAnswers::overflowsOf(*programs_, user);
            if (!known) state.placed = count;
            if (count != state.placed) heldByKernel.insert(user);
            // Held for bundles that did not fit until a look at the user's processes entered
            // those of the bundles that fit now (markPlaced()).
            if (full.contains(user)) bundlesHeld_.insert(user);
            state.flags = pinned::kHasBundles;
            if (bundlesHeld_.contains(user)) state.flags |= pinned::kBundlesFull;
            bpf_map_update_elem(maps_.users, &user, &state, BPF_ANY);
        }
        for (const auto user : keysOf<std::uint32_t>(maps_.users)) {
            if (users.contains(user)) continue;
            bpf_map_delete_elem(maps_.users, &user);
            bpf_map_delete_elem(maps_.overflows, &user);
        }
        std::erase_if(bundlesHeld_, [&](std::uint32_t user) { return !users.contains(user); });
        bundlesFull_ = full;
        for (const auto user : bundlesHeld_)
            if (!full.contains(user)) changedUsers.insert(user);
    }
    for (const auto& [bundle, pinned] : pinned_)
        if (!next.contains(bundle)) changedUsers.insert(bundle.user);
    changedUsers.insert(heldByKernel.begin(), heldByKernel.end());

    if (changedUsers.empty() && next == pinned_) {
        // The same bundles (at a first pin: none), published already.
        bundles_->publish();
        return unpinnable;
    }
    // The counts a look that enters all of a user's processes makes good, read before it lists
    // them: a process the programs miss meanwhile keeps its user held.
    std::map<std::uint32_t, std::uint64_t> counts;
    for (const auto user : changedUsers)
        if (users.contains(user)) counts[user] = PlaceAnswers::overflowsOf(*programs_, user);
    auto published = std::make_shared<PublishedBundles::Bundles>();
    published->numbered = numbered_;
    for (const auto& [bundle, pinned] : next) {
        const PinnedFiles::Bundle entry{pinned.id, pinned.sticky};
        if (pinned.file) published->files.add(*pinned.file, bundle.user, entry);
        if (pinned.folder) published->files.addPlace(*pinned.folder, pinned.name, bundle.user, entry);
    }
    bundles_->publish(published);
    const auto previous = std::exchange(pinned_, std::move(next));

    // Each user's running processes are looked at on that user's worker, all at once; a look
    // that takes longer ends later.
    std::map<std::uint32_t, std::vector<std::int32_t>> byUser;
    for (const auto pid : processes_.allPIDs())
        if (const auto user = processes_.userID(pid); user && changedUsers.contains(*user) && users.contains(*user))
            byUser[*user].push_back(pid);
    const auto deadline = std::chrono::steady_clock::now() + kLookLimit;
    struct Look {
        std::mutex lock;
        std::condition_variable ended;
        std::size_t left = 0;
    };
    auto look = std::make_shared<Look>();
    // A user held with no process running at all has nothing to look at: placed already.
    for (const auto& [user, count] : counts)
        if (!byUser.contains(user)) byUser[user];
    look->left = byUser.size();
    for (auto& [user, pids] : byUser)
        workers_.post(user, [self = shared_from_this(), look, user = user, pids = std::move(pids), count = counts[user]] {
            if (self->enterRunningProcesses(user, pids)) self->markPlaced(user, count);
            const std::lock_guard ended(look->lock);
            --look->left;
            look->ended.notify_all();
        });
    {
        std::unique_lock waiting(look->lock);
        look->ended.wait_until(waiting, deadline, [&] { return look->left == 0; });
    }
    for (const auto& [bundle, pinned] : previous) {
        if (pinned.file && !fileKeys.contains({pinned.file->ino, pinned.file->dev, bundle.user})) {
            const auto key = programKey(*pinned.file, bundle.user);
            bpf_map_delete_elem(maps_.programs, &key);
        }
        if (pinned.folder && !placeKeys.contains({pinned.folder->ino, pinned.name, pinned.folder->dev, bundle.user})) {
            const auto key = placeKey(*pinned.folder, pinned.name, bundle.user);
            bpf_map_delete_elem(maps_.places, &key);
        }
        if (!pinned_.contains(bundle)) bpf_map_delete_elem(maps_.active, &pinned.id);
    }
    if (!earlierDropped_) {
        earlierDropped_ = true;
        dropEarlierNumbering();
    }
    return unpinnable;
}

void PinnedPlacement::dropEarlierNumbering() {
    // An exec from now on finds no earlier number; the earlier processes of a bundle pinned now
    // are entered under this load's number (a fork while that is done copies the earlier one:
    // looked again until none is left) before the earlier numbers stop being in force.
    for (const auto& key : keysOf<ProgramKey>(maps_.programs)) {
        ProgramValue value{};
        if (bpf_map_lookup_elem(maps_.programs, &key, &value) == 0 && generationOf(value.app) != programs_->generation())
            bpf_map_delete_elem(maps_.programs, &key);
    }
    for (const auto& key : keysOf<PlaceKey>(maps_.places)) {
        ProgramValue value{};
        if (bpf_map_lookup_elem(maps_.places, &key, &value) == 0 && generationOf(value.app) != programs_->generation())
            bpf_map_delete_elem(maps_.places, &key);
    }
    for (int round = 0; round < kConfirmations; ++round)
        if (reenterEarlierEntries() == 0) break;
    for (const auto id : keysOf<std::uint32_t>(maps_.active))
        if (generationOf(id) != programs_->generation()) bpf_map_delete_elem(maps_.active, &id);
    reenterEarlierEntries();
    for (const auto id : keysOf<std::uint32_t>(maps_.bundles))
        if (generationOf(id) != programs_->generation()) bpf_map_delete_elem(maps_.bundles, &id);
}

std::optional<std::uint32_t> PinnedPlacement::idOf(const PinnedBundle& bundle) const {
    const auto found = pinned_.find(bundle);
    if (found == pinned_.end()) return std::nullopt;
    return found->second.id;
}

std::size_t PinnedPlacement::reenterEarlierEntries() {
    const std::uint64_t perTick = nanosecondsPerTick();
    std::size_t entered = 0;
    for (const auto pid : keysOf<std::uint32_t>(maps_.processes)) {
        ProcessEntry entry{};
        if (bpf_map_lookup_elem(maps_.processes, &pid, &entry) != 0) continue;
        if ((entry.flags & pinned::kUndecided) || generationOf(entry.app) == programs_->generation()) continue;
        const auto start = processes_.startTime(static_cast<std::int32_t>(pid));
        // The bundle the earlier run entered it under, where that run named it.
        BundlePath named{};
        std::optional<std::uint32_t> id;
        if (bpf_map_lookup_elem(maps_.bundles, &entry.app, &named) == 0)
            id = idOf({std::string(named.path, strnlen(named.path, sizeof named.path)), named.user});
        // The entry is still this process's (not one of an earlier process under its id).
        if (!id || !start || entry.start / perTick != *start) {
            bpf_map_delete_elem(maps_.processes, &pid);
            continue;
        }
        entry.app = *id;
        bpf_map_update_elem(maps_.processes, &pid, &entry, BPF_EXIST);
        ++entered;
    }
    return entered;
}

Place PinnedPlacement::placeWithParents(std::int32_t pid, std::uint32_t user, const PinnedFiles& files,
                                        std::map<std::int32_t, Place>& known, int depth) const {
    // The place of a process looked at, for its children: by its own files, else its kernel
    // entry where that is of this load (the kernel saw its exec), else its parent's when sticky.
    constexpr int kDeepest = 64;
    if (pid <= 1 || depth > kDeepest) return {};
    if (const auto found = known.find(pid); found != known.end()) return found->second;
    known[pid] = {};
    const auto view = ProcessView::open(pid);
    const auto status = view ? view->status() : std::nullopt;
    if (!status || status->user != user || status->setID()) return {};
    Place place;
    if (const auto own = ownPlace(*view, user, files); own && own->app) {
        place = *own;
    } else {
        const auto key = static_cast<std::uint32_t>(pid);
        ProcessEntry entry{};
        if (bpf_map_lookup_elem(maps_.processes, &key, &entry) == 0 && !(entry.flags & pinned::kUndecided) &&
            entry.user == user && generationOf(entry.app) == programs_->generation() &&
            entry.start / nanosecondsPerTick() == status->start) {
            place = Place{entry.app, (entry.flags & pinned::kSticky) != 0};
        } else if (const auto parent = placeWithParents(status->parent, user, files, known, depth + 1); parent.sticky) {
            place = parent;
        }
    }
    known[pid] = place;
    return place;
}

bool PinnedPlacement::enterRunningProcesses(std::uint32_t user, const std::vector<std::int32_t>& pids) {
    const auto published = bundles_->current();
    const auto& files = published->files;
    const std::uint64_t perTick = nanosecondsPerTick();
    std::map<std::int32_t, Place> known;
    const auto placeOf = [&](std::int32_t pid, int) { return placeWithParents(pid, user, files, known); };
    std::set<std::int32_t> running(pids.begin(), pids.end());
    sweep_.forgetEnded(user, running);
    bool entered = true;
    for (const auto pid : pids) {
        // What the entry was based on; looked at again after it is written, until the process
        // stands still (an exec or a new process under the id in between changes the answer).
        std::optional<std::pair<Place, std::uint64_t>> seen;
        std::string program;
        bool written = true;
        for (int round = 0; round < kConfirmations; ++round) {
            known.erase(pid);
            const auto start = processes_.startTime(pid);
            const auto place = start ? placeOf(pid, 0) : Place{};
            const auto key = static_cast<std::uint32_t>(pid);
            std::optional<std::pair<Place, std::uint64_t>> now;
            if (start && place.app) now.emplace(place, *start);
            if (round > 0 && now == seen) break;
            seen = now;
            if (!now) {
                // Not pinned: an entry left here by an earlier round goes; one of the kernel's
                // own (an undecided exec meanwhile) stays for the daemon to settle.
                ProcessEntry entry{};
                if (round > 0 && bpf_map_lookup_elem(maps_.processes, &key, &entry) == 0 &&
                    !(entry.flags & pinned::kUndecided))
                    bpf_map_delete_elem(maps_.processes, &key);
                if (round == 0) break;
                continue;
            }
            // An exec of this process the kernel left undecided is the one it runs: its answer
            // is this place (the sockets it made meanwhile are recorded as awaiting it), unless
            // one was given already.
            ProcessEntry awaiting{};
            const bool undecided = bpf_map_lookup_elem(maps_.processes, &key, &awaiting) == 0 &&
                                   (awaiting.flags & pinned::kUndecided) && !(awaiting.flags & pinned::kStickyOnly) &&
                                   awaiting.exec != 0 && awaiting.start / perTick == now->second;
            ProcessEntry entry{};
            entry.app = place.app;
            entry.flags = place.sticky ? static_cast<std::uint32_t>(pinned::kSticky) : 0u;
            entry.start = now->second * perTick;
            entry.user = user;
            program = programNameOf(processes_.executablePath(pid, now->second).value_or(""));
            std::memcpy(entry.name, program.data(), std::min(program.size(), sizeof entry.name - 1));
            written = bpf_map_update_elem(maps_.processes, &key, &entry, BPF_ANY) == 0;
            if (undecided) {
                const SettledAnswer answer{place.app, place.sticky ? static_cast<std::uint32_t>(pinned::kSticky) : 0u};
                bpf_map_update_elem(maps_.settled, &awaiting.exec, &answer, BPF_NOEXIST);
            }
        }
        if (seen && !written) entered = false;
        // Entered and standing still: its sockets from before are tagged as its new ones are.
        if (seen && written) sweep_.tagOlderSockets(pid, seen->first.app, user, seen->second * perTick, program);
    }
    return entered;
}

void PinnedPlacement::markPlaced(std::uint32_t user, std::uint64_t count) {
    const std::lock_guard guard(usersLock_);
    UserState state{};
    if (bpf_map_lookup_elem(maps_.users, &user, &state) != 0) return;
    state.placed = count;
    if (!bundlesFull_.contains(user)) {
        bundlesHeld_.erase(user);
        state.flags &= ~static_cast<std::uint32_t>(pinned::kBundlesFull);
    }
    bpf_map_update_elem(maps_.users, &user, &state, BPF_EXIST);
}

std::optional<Place> PinnedPlacement::placeOfExec(const SettleEvent& event, const ProcessView& view, bool processAlive,
                                                  const PinnedFiles& files) const {
    // The words of the arguments told; one cut at the end of what was told is left out.
    const std::size_t length = std::min<std::size_t>(event.argumentsLength, sizeof event.arguments);
    std::vector<std::string> arguments;
    for (std::size_t at = 0; at < length;) {
        const auto end = std::find(event.arguments + at, event.arguments + length, '\0') - event.arguments;
        if (static_cast<std::size_t>(end) == length) break;
        arguments.emplace_back(event.arguments + at, event.arguments + end);
        at = static_cast<std::size_t>(end) + 1;
    }
    const std::string program(event.program, strnlen(event.program, sizeof event.program));
    // A relative name only where the process still resolves it as it did.
    const bool sameFolder = processAlive && view.workingFolder() == std::optional(FileKey{event.folderIno, event.folderDev});
    if (const auto named = ExecutedFile::namedByArguments(view, program, arguments, sameFolder)) {
        if (const auto bundle = bundleOf(view, named->file, event.user, files)) return Place{bundle->app, !named->program};
        if (named->loaded)
            if (const auto bundle = bundleOf(view, *named->loaded, event.user, files)) return Place{bundle->app, false};
    }
    if (event.programApp) return Place{event.programApp, (event.programFlags & pinned::kSticky) != 0};
    return Place{};
}

std::optional<Place> PinnedPlacement::settle(const SettleEvent& event) {
    const std::uint64_t exec = event.exec;
    if (const auto answered = PlaceAnswers::answerOf(*programs_, exec, false)) {
        // Placed by the kernel meanwhile (as the interpreter opened its file): the sockets the
        // process had before are tagged as they would have been here.
        ProcessEntry entry{};
        const auto key = static_cast<std::uint32_t>(event.pid);
        const auto perTick = nanosecondsPerTick();
        if (answered->app && bpf_map_lookup_elem(maps_.processes, &key, &entry) == 0 && entry.app == answered->app &&
            (entry.flags & pinned::kAtOpen) && entry.start / perTick == event.start / perTick)
            sweep_.tagOlderSockets(static_cast<std::int32_t>(event.pid), entry.app, event.user, entry.start,
                            std::string(entry.name, strnlen(entry.name, sizeof entry.name)));
        return answered;
    }
    if (!bundles_->published(std::chrono::milliseconds(0))) return std::nullopt;
    const auto pid = static_cast<std::int32_t>(event.pid);
    const auto perTick = nanosecondsPerTick();
    const auto key = static_cast<std::uint32_t>(pid);
    Place prior{(event.priorFlags & pinned::kUndecided) ? 0 : event.priorApp, (event.priorFlags & pinned::kSticky) != 0};
    const std::uint64_t priorExec = (event.priorFlags & pinned::kUndecided) ? event.priorExec : 0;
    const bool priorStickyOnly = (event.priorFlags & pinned::kStickyOnly) != 0;
    // Whether the process still runs what that exec started: its entry awaits that exec, and
    // has not executed a program since.
    ProcessEntry entry{};
    const bool entered = bpf_map_lookup_elem(maps_.processes, &key, &entry) == 0 && entry.exec == exec &&
                         entry.start / perTick == event.start / perTick;
    const bool stillRunning = entered && !(entry.flags & pinned::kStickyOnly);
    // Where it was before, as its entry keeps it (a sticky app's number), when not told.
    if (!prior.app && priorExec == 0 && entered && entry.app) prior = Place{entry.app, true};
    auto view = ProcessView::open(pid);
    const auto status = view ? view->status() : std::nullopt;
    const bool alive = status && status->start == event.start / perTick;
    const auto published = bundles_->current();
    std::optional<Place> own;
    bool fromProcess = stillRunning && alive;
    if (fromProcess && status->setID()) {
        // It runs with more than its user's rights now: no app of that user's rules.
        const SettledAnswer none{};
        bpf_map_update_elem(maps_.settled, &exec, &none, BPF_ANY);
        return Place{};
    }
    if (fromProcess) {
        own = ownPlace(*view, event.user, published->files);
        // Looked at again: a program it executed meanwhile is not that exec's.
        ProcessEntry now{};
        if (bpf_map_lookup_elem(maps_.processes, &key, &now) != 0 || now.exec != exec ||
            (now.flags & pinned::kStickyOnly)) {
            own.reset();
            fromProcess = false;
        }
    }
    if (!fromProcess && event.argumentsLength > 0) {
        // Gone on (or gone): placed by what the kernel said of the exec, its names resolved
        // where the process resolved them, or (gone) where this daemon does.
        auto self = alive ? ProcessView::open(pid) : ProcessView::open(static_cast<std::int32_t>(::getpid()));
        if (self) own = placeOfExec(event, *self, alive, published->files);
    }
    if (!own) return std::nullopt;
    Place place = *own;
    if (!place.app) {
        // The programs of no bundle a sticky app goes on to run are its own.
        if (priorExec != 0) {
            const auto before = PlaceAnswers::answerOf(*programs_, priorExec, priorStickyOnly);
            if (!before) return std::nullopt;
            prior = *before;
        }
        if (prior.sticky) place = prior;
    }
    // Looked at again: where the process executed meanwhile, the answer is still that exec's
    // (its children and later programs wait for it), never the next exec's.
    const SettledAnswer answer{place.app, place.sticky ? static_cast<std::uint32_t>(pinned::kSticky) : 0u};
    bpf_map_update_elem(maps_.settled, &exec, &answer, BPF_ANY);
    if (place.app && fromProcess)
        if (const auto again = ProcessView::open(pid))
            sweep_.tagOlderSockets(pid, place.app, event.user, event.start,
                                   programNameOf(again->executablePath().value_or("")));
    return place;
}

void PinnedPlacement::sweepUndecided() {
    for (const auto pid : keysOf<std::uint32_t>(maps_.processes)) {
        ProcessEntry entry{};
        if (bpf_map_lookup_elem(maps_.processes, &pid, &entry) != 0) continue;
        if (!(entry.flags & pinned::kUndecided) || (entry.flags & pinned::kStickyOnly) || entry.exec == 0) continue;
        if (PlaceAnswers::answerOf(*programs_, entry.exec, false)) continue;
        // One the open program may still decide is left to it for a while.
        pinned::open_wait wait{};
        if (!programs_->opensUnfollowed() && bpf_map_lookup_elem(maps_.opening, &pid, &wait) == 0 &&
            wait.exec == entry.exec && openGraceLeft(wait.since).count() > 0)
            continue;
        auto event = std::make_shared<SettleEvent>();
        event->exec = entry.exec;
        event->start = entry.start;
        event->pid = pid;
        event->user = entry.user;
        event->priorApp = entry.app;
        event->priorFlags = entry.app ? static_cast<std::uint32_t>(pinned::kSticky) : 0u;
        workers_.post(entry.user, [self = shared_from_this(), event] { self->settle(*event); });
    }
}

std::optional<SocketOwner> PinnedPlacement::placed(const SocketOwner& undecided, bool wait) {
    if (undecided.kind != SocketOwner::Kind::undecided) return undecided;
    auto answer = PlaceAnswers::answerOf(*programs_, undecided.exec, undecided.stickyOnly);
    if (!answer && !wait) return undecided;
    // Not placed before the bundles are known (it would be placed in none): waited for within
    // the limit, else unknown.
    const auto deadline = std::chrono::steady_clock::now() + kPlaceLimit;
    if (!answer && !bundles_->published(std::chrono::duration_cast<std::chrono::milliseconds>(kPlaceLimit)))
        return std::nullopt;
    if (!answer) {
        // Placed on the user's worker (after whatever waits there for the same exec), so that a
        // user whose files are slow to read holds up only their own.
        struct Result {
            std::mutex lock;
            std::optional<Place> place;
        };
        auto result = std::make_shared<Result>();
        const auto perTick = nanosecondsPerTick();
        const bool ended = workers_.run(
            undecided.user,
            [self = shared_from_this(), undecided, result, perTick] {
                std::optional<Place> place =
                    PlaceAnswers::answerOf(*self->programs_, undecided.exec, undecided.stickyOnly);
                if (!place && undecided.exec != 0 && !undecided.stickyOnly) {
                    SettleEvent event{};
                    event.exec = undecided.exec;
                    event.start = undecided.process.startTime * perTick;
                    event.pid = static_cast<std::uint32_t>(undecided.process.pid);
                    event.user = undecided.user;
                    place = self->settle(event);
                }
                if (!place && undecided.exec == 0) {
                    // Held for want of room in the table: placed as the look at running
                    // processes places it.
                    std::map<std::int32_t, Place> known;
                    const auto view = ProcessView::open(undecided.process.pid);
                    const auto status = view ? view->status() : std::nullopt;
                    if (status && status->user == undecided.user && !status->setID())
                        place = self->placeWithParents(undecided.process.pid, undecided.user,
                                                       self->bundles_->current()->files, known);
                }
                const std::lock_guard guard(result->lock);
                result->place = place;
            },
            std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         deadline - std::chrono::steady_clock::now())));
        if (!ended) return std::nullopt;
        const std::lock_guard guard(result->lock);
        answer = result->place;
    }
    if (!answer) return std::nullopt;
    SocketOwner owner = undecided;
    owner.decision = PlaceAnswers::answeredAtOpen(*programs_, undecided.exec) ? SocketOwner::Decision::open
                                                                               : SocketOwner::Decision::daemon;
    owner.exec = 0;
    owner.stickyOnly = false;
    if (answer->app == 0) {
        owner.kind = SocketOwner::Kind::none;
    } else if (auto path = bundles_->pathOf(*bundles_->current(), answer->app)) {
        owner.kind = SocketOwner::Kind::pinned;
        owner.bundle = std::move(*path);
    } else {
        owner.kind = SocketOwner::Kind::earlier;
    }
    return owner;
}

}  // namespace vorlane::platform
