#include "platform/linux/divert/PinnedProcesses.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <tuple>

#include "engine/support/LocalDestination.h"
#include "platform/CommandForms.h"
#include "platform/PrivateFolder.h"
#include "platform/ThreadName.h"
#include "platform/linux/ExecutedFile.h"
#include "platform/linux/ProcessDescriptor.h"
#include "platform/linux/SocketAddress.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/divert/BpfFileSystem.h"
#include "platform/linux/divert/BpfLoadFailure.h"
#include "platform/linux/divert/BpfObjects.h"
#include "platform/linux/divert/BpfTrampolines.h"
#include "platform/linux/divert/BundleFiles.h"
#include "platform/linux/divert/ProcessPlace.h"
#include "platform/linux/divert/UserWorkers.h"
#include "platform/linux/divert/bpf/PinnedLayout.h"

namespace vorlane::platform {

namespace {

// The layouts the programs share with this file (bpf/PinnedLayout.h).
using ProgramKey = pinned::program_key;
using PlaceKey = pinned::place_key;
using ProgramValue = pinned::program_value;
using ProcessEntry = pinned::process_entry;
using OwnerRecord = pinned::owner_record;
using BundlePath = pinned::bundle_path;
using Settings = pinned::settings;
using UserState = pinned::user_state;
using FormKey = pinned::form_key;
using FormValue = pinned::form_value;
using SettleEvent = pinned::settle_event;
using SettledAnswer = pinned::settled_answer;
using UnsettledSocket = pinned::unsettled_socket;
using OwnerQuery = pinned::owner_query;
using OwnerAnswer = pinned::owner_answer;

// A bundle's number: the load's generation in the upper bits, the bundle's index (from 1) in
// the lower ones.
constexpr unsigned kIndexBits = 16;
constexpr std::uint32_t kLargestIndex = (1u << kIndexBits) - 1;
constexpr std::uint32_t generationOf(std::uint32_t id) { return id >> kIndexBits; }
constexpr std::uint32_t indexOf(std::uint32_t id) { return id & kLargestIndex; }

// The maps of the programs, with the sizes of their keys and values as the daemon reads and
// writes them (0 for a ring buffer's, which has neither); all but the answers to this load's own
// questions are pinned.
struct MapLayout {
    const char* name;
    std::size_t key;
    std::size_t value;
    bool pinned = true;
};
constexpr MapLayout kMaps[] = {
    {"programs", sizeof(ProgramKey), sizeof(ProgramValue)},
    {"places", sizeof(PlaceKey), sizeof(ProgramValue)},
    {"processes", sizeof(std::uint32_t), sizeof(ProcessEntry)},
    {"active", sizeof(std::uint32_t), sizeof(std::uint8_t)},
    {"owners", sizeof(int), sizeof(OwnerRecord)},  // a socket's storage, keyed by a descriptor
    {"released", sizeof(std::uint64_t), sizeof(OwnerRecord)},
    {"answers", sizeof(std::uint64_t), sizeof(OwnerAnswer), false},
    {"overflows", sizeof(std::uint32_t), sizeof(std::uint64_t)},
    {"config", sizeof(std::uint32_t), sizeof(Settings)},
    {"failures", sizeof(std::uint32_t), sizeof(std::uint64_t)},  // per CPU
    {"bundles", sizeof(std::uint32_t), sizeof(BundlePath)},
    {"users", sizeof(std::uint32_t), sizeof(UserState)},
    {"forms", sizeof(FormKey), sizeof(FormValue)},
    {"settling", 0, 0},
    {"settled", sizeof(std::uint64_t), sizeof(SettledAnswer)},
    {"sequence", sizeof(std::uint32_t), sizeof(std::uint64_t)},
    {"launched", sizeof(std::uint32_t), sizeof(pinned::launched_script)},
    {"bindings", sizeof(int), sizeof(pinned::binding)},
    {"held", sizeof(int), sizeof(pinned::held_connection)},
    {"unsettled", 0, 0},
    {"opening", sizeof(std::uint32_t), sizeof(pinned::open_wait)},
    {"decisions", sizeof(std::uint32_t), sizeof(std::uint64_t)},  // per CPU
};
constexpr const char* kProgramNames[] = {"pinned_exec", "pinned_fork", "pinned_exit"};
// The program that decides an interpreter's exec as it opens the file it was given: attached
// where the kernel takes it, the others work without it.
constexpr const char* kOpenProgram = "pinned_open";
constexpr const char* kSocketPrograms[] = {"pinned_socket",     "pinned_release", "bound_connect4",
                                           "bound_connect6",    "pinned_sendmsg4", "pinned_sendmsg6",
                                           "pinned_setsockopt", "pinned_listen",   "pinned_egress"};
// The program the daemon runs to read a socket's owner record (never attached), and the
// EtherType of the frame it is handed: one of local use, which the kernel reads nothing from.
constexpr const char* kOwnerProgram = "pinned_owner";
constexpr std::uint16_t kQueryFrameType = 0x88B5;
constexpr const char* kCgroupMountPrefix = "/run/vorlane-cgroup.";
constexpr long kCgroup2FileSystem = 0x63677270;  // CGROUP2_SUPER_MAGIC
// How often a running process is looked at again when it changed while being entered.
constexpr int kConfirmations = 4;
constexpr std::uint16_t kNameLookupPort = 53;
// A user's share of the kernel's table of bundles: the table holds 16,384, so a user with
// many rules never crowds out another's.
constexpr std::size_t kBundlesPerUser = 2048;
// The table of command forms fits the kernel programs' one (a form that does not builds no
// daemon).
static_assert(CommandForms::kLongestName < pinned::kFormNameSize);
static_assert(CommandForms::kMostValueWords <= pinned::kFormValueWords);
static_assert(CommandForms::kMostNoFileWords <= pinned::kFormNoFileWords);
static_assert(CommandForms::kLongestWord < pinned::kArgumentSize);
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

std::uint64_t nanosecondsPerTick() {
    const long ticks = sysconf(_SC_CLK_TCK);
    return 1'000'000'000ull / static_cast<std::uint64_t>(ticks > 0 ? ticks : 100);
}

// Where cgroup v2 is mounted for this process, from its mount table, the latest mount first: one
// mounted over another's folder (a unified hierarchy mounted on /sys/fs/cgroup over a hybrid
// tree that holds one at /sys/fs/cgroup/unified) hides the earlier one.
std::vector<std::string> cgroup2Mounts() {
    std::vector<std::string> points;
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        const auto separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        std::istringstream tail(line.substr(separator + 3));
        std::string type;
        tail >> type;
        if (type != "cgroup2") continue;
        std::istringstream head(line.substr(0, separator));
        std::string id, parent, device, root, point;
        head >> id >> parent >> device >> root >> point;
        if (root == "/") points.insert(points.begin(), point);
    }
    return points;
}

// The root of the cgroup v2 hierarchy, opened; where this process sees none mounted (a mount
// namespace of its own, as `ip netns exec` makes), one mounted for the moment and taken away
// at once (the descriptor stays usable).
UniqueFd openCgroupRoot(std::string& reason) {
    for (const auto& point : cgroup2Mounts()) {
        UniqueFd root(::open(point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct statfs system {};
        if (root && ::fstatfs(root.get(), &system) == 0 && system.f_type == kCgroup2FileSystem) return root;
    }
    std::string folder = std::string(kCgroupMountPrefix) + "XXXXXX";
    if (!::mkdtemp(folder.data())) {
        reason = std::string("no cgroup v2 hierarchy: ") + std::strerror(errno);
        return {};
    }
    UniqueFd root;
    if (::mount("none", folder.c_str(), "cgroup2", 0, nullptr) == 0) {
        root = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ::umount2(folder.c_str(), MNT_DETACH);
    } else {
        reason = std::string("no cgroup v2 hierarchy: ") + std::strerror(errno);
    }
    ::rmdir(folder.c_str());
    return root;
}

// The network namespace of the calling thread, as the kernel's cookie.
std::optional<std::uint64_t> networkNamespaceCookie() {
    UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe) return std::nullopt;
    std::uint64_t cookie = 0;
    socklen_t length = sizeof cookie;
    if (::getsockopt(probe.get(), SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &length) != 0) return std::nullopt;
    return cookie;
}

constexpr const char* kLinkPrefix = "link_";

// Why `folder` is not a pin folder of this process's own: a folder, no link, its user's, closed
// to group and others, in folders no other user may change; absent when it is.
std::optional<std::string> pinFolderProblem(const std::string& folder) {
    const std::string refused(PinnedProcesses::kFolderRefused);
    if (auto problem = privateFolderProblem(folder)) return refused + "the daemon's own: " + *problem;
    if (auto problem = foldersAboveProblem(folder)) return refused + "safe from other users: " + *problem;
    return std::nullopt;
}

// The folder for pins, made when missing; its parent must be a mounted BPF file system, and a
// folder found there is used only when it is this process's own (on a BPF file system of the
// kernel's default mode, 1777, any user may make it first, to take the pins away later or put
// links to objects of their own in their place).
std::optional<std::string> preparePinFolder(const std::string& folder) {
    const std::string parent = std::filesystem::path(folder).parent_path();
    if (!isBpfFileSystem(parent)) return std::string(PinnedProcesses::kNoFileSystem) + parent;
    if (auto problem = foldersAboveProblem(folder))
        return std::string(PinnedProcesses::kFolderRefused) + "safe from other users: " + *problem;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "cannot make " + folder + ": " + std::strerror(errno);
    return pinFolderProblem(folder);
}

// The kind of BPF object a descriptor holds, as the kernel names its file ("bpf-link",
// "bpf-map", "bpf-prog"); empty when it is none.
std::string objectKind(int descriptor) {
    char target[64];
    const ssize_t length =
        ::readlink(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), target, sizeof target - 1);
    const std::string name(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    constexpr std::string_view kAnonymous = "anon_inode:";
    return name.rfind(kAnonymous, 0) == 0 ? name.substr(kAnonymous.size()) : std::string();
}

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }


// How a map differs from what it should be: "NAME: WHAT THEIRS, here OURS".
std::string differsIn(const char* name, const char* what, std::uint64_t theirs, std::uint64_t ours) {
    return std::string(name) + ": " + what + " " + std::to_string(theirs) + ", here " + std::to_string(ours);
}

// Why the maps of `object` (opened) are not laid out as this file reads and writes them: a map
// missing, or its keys or values of another size than PinnedLayout.h gives them; absent when
// each is as given.
std::optional<std::string> layoutMismatch(const bpf_object* object) {
    for (const auto& each : kMaps) {
        const auto* map = bpf_object__find_map_by_name(object, each.name);
        if (!map) return std::string(each.name) + ": missing";
        if (bpf_map__key_size(map) != each.key) return differsIn(each.name, "key size", bpf_map__key_size(map), each.key);
        if (bpf_map__value_size(map) != each.value)
            return differsIn(each.name, "value size", bpf_map__value_size(map), each.value);
    }
    return std::nullopt;
}

std::uint32_t syntaxOf(CommandForms::Syntax syntax) {
    using Syntax = CommandForms::Syntax;
    switch (syntax) {
    case Syntax::shortOptions: return pinned::kSyntaxShortOptions;
    case Syntax::shell: return pinned::kSyntaxShell;
    case Syntax::java: return pinned::kSyntaxJava;
    case Syntax::loader: return pinned::kSyntaxLoader;
    case Syntax::env: return pinned::kSyntaxEnv;
    case Syntax::multiCall: return pinned::kSyntaxMultiCall;
    }
    return pinned::kSyntaxEnv;
}

// The table of command forms, written for the exec hook, which reads an exec's arguments by it
// as CommandForms::named does: each form's syntax, its option letters of each kind and the
// hashes of its long options. Nothing, or why a form could not be written (a form that does not
// fit is never left out unsaid).
std::optional<std::string> nameForms(int map) {
    for (const auto& form : CommandForms::all()) {
        FormKey key{};
        FormValue value{};
        const std::string name(form.name);
        if (form.name.size() >= sizeof key.name || form.valueWords.size() > std::size(value.valueWords) ||
            form.noFileWords.size() > std::size(value.noFileWords))
            return "the command form " + name + " does not fit the kernel's table";
        std::memcpy(key.name, form.name.data(), form.name.size());
        value.syntax = syntaxOf(form.syntax);
        if (form.runs == CommandForms::Runs::launcher) value.flags |= pinned::kLauncher;
        if (form.runs == CommandForms::Runs::program) value.flags |= pinned::kLoads;
        if (CommandForms::loadable(form)) value.flags |= pinned::kLoadable;
        std::size_t slot = 0;
        for (const auto word : form.valueWords) value.valueWords[slot++] = pinned::wordHash(word.data(), word.size());
        slot = 0;
        for (const auto word : form.noFileWords) value.noFileWords[slot++] = pinned::wordHash(word.data(), word.size());
        const std::pair<std::uint32_t, std::string_view> letters[] = {{pinned::kValueLetters, form.valueLetters},
                                                                      {pinned::kGluedLetters, form.gluedLetters},
                                                                      {pinned::kDigitLetters, form.digitLetters},
                                                                      {pinned::kNoFileLetters, form.noFileLetters}};
        for (const auto& [kind, text] : letters) {
            for (const char letter : text) {
                const auto code = static_cast<unsigned char>(letter);
                if (code / 8 >= pinned::kLetterBytes) return "the command form " + name + " has a letter the kernel cannot read";
                value.letters[kind][code / 8] = static_cast<std::uint8_t>(value.letters[kind][code / 8] | (1u << (code % 8)));
            }
        }
        if (bpf_map_update_elem(map, &key, &value, BPF_ANY) != 0) return "cannot write the command form " + name + ": " + std::strerror(errno);
    }
    return std::nullopt;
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

// Why the maps pinned in `folder` cannot be taken over by `object` (opened, not loaded): one of
// another kind or size than this version declares, or a settings map of another layout; absent
// when each is of this version or missing, or cannot be looked at (the load then fails or
// takes them over, and nothing pinned is lost for a failure that has nothing to do with them).
std::optional<std::string> otherLayout(const std::string& folder, bpf_object* object) {
    for (const auto& each : kMaps) {
        const char* name = each.name;
        const std::string path = folder + "/" + name;
        const UniqueFd pinned(bpf_obj_get(path.c_str()));
        if (!pinned) continue;
        bpf_map_info info{};
        std::uint32_t length = sizeof info;
        if (bpf_obj_get_info_by_fd(pinned.get(), &info, &length) != 0) continue;
        const auto* map = bpf_object__find_map_by_name(object, name);
        if (!map) continue;
        auto differs = [&](const char* what, std::uint64_t theirs, std::uint64_t ours) {
            return differsIn(name, what, theirs, ours);
        };
        if (info.type != static_cast<std::uint32_t>(bpf_map__type(map)))
            return differs("type", info.type, static_cast<std::uint32_t>(bpf_map__type(map)));
        if (info.key_size != bpf_map__key_size(map)) return differs("key size", info.key_size, bpf_map__key_size(map));
        if (info.value_size != bpf_map__value_size(map))
            return differs("value size", info.value_size, bpf_map__value_size(map));
        if (info.max_entries != bpf_map__max_entries(map))
            return differs("entries", info.max_entries, bpf_map__max_entries(map));
        if (info.map_flags != bpf_map__map_flags(map)) return differs("flags", info.map_flags, bpf_map__map_flags(map));
        if (std::string_view(name) == "config") {
            Settings settings{};
            const std::uint32_t zero = 0;
            if (bpf_map_lookup_elem(pinned.get(), &zero, &settings) == 0 && settings.layout != pinned::kLayout)
                return differs("layout", settings.layout, pinned::kLayout);
        }
    }
    return std::nullopt;
}

// Whether the pin at `path` is a link pinned by this process's user: a file of the BPF file
// system itself (no link of the file system), owned by it, holding a BPF link (not a map or
// another object under a link's name). Which program the link runs is not asked: the kernel
// tells that only to CAP_SYS_ADMIN, which the service does not hold, and in a folder that is
// the user's own from its making on no one else put it there.
bool pinnedLink(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) return false;
    const UniqueFd link(bpf_obj_get(path.c_str()));
    return link && objectKind(link.get()) == "bpf-link";
}

}  // namespace

struct PinnedProcesses::Objects {
    bpf_object* object = nullptr;
    std::vector<bpf_link*> links;
    bpf_link* openLink = nullptr;
    int programs = -1, places = -1, processes = -1, active = -1, owners = -1, released = -1, answers = -1,
        overflows = -1, config = -1, failures = -1, bundles = -1, users = -1, forms = -1, settling = -1, settled = -1,
        unsettled = -1, opening = -1, decisions = -1;
    int ownerProgram = -1;

    ~Objects() {
        for (auto* link : links) bpf_link__destroy(link);
        if (openLink) bpf_link__destroy(openLink);
        if (object) bpf_object__close(object);
    }
};

// Reads the kernel programs' news of undecided execs as they come, and looks through their
// table for any it missed, each placed on the worker of the process's user; and their news of
// sockets to settle, each settled there too.
struct PinnedProcesses::Settling {
    ring_buffer* ring = nullptr;
    std::atomic<bool> stopping{false};
    std::thread reader;
    // Read and written on the reader's thread only: news that came before the first pin()
    // published the bundles, kept for then; and news of execs the open program may decide
    // first, by when they are settled here where it has not.
    std::vector<std::shared_ptr<SettleEvent>> held;
    std::multimap<std::chrono::steady_clock::time_point, std::shared_ptr<SettleEvent>> deferred;
    ~Settling() {
        stopping = true;
        if (reader.joinable()) reader.join();
        if (ring) ring_buffer__free(ring);
    }
};

class PinnedProcesses::Core : public std::enable_shared_from_this<Core> {
public:
    struct Pinned {
        std::uint32_t id = 0;  // this load's generation, and the bundle's index
        std::optional<FileKey> file;    // the file or folder there now (absent: none)
        std::optional<FileKey> folder;  // where it is: the folder holding it and its name's hash
        std::uint64_t name = 0;
        bool sticky = false;  // an AppImage
        friend bool operator==(const Pinned&, const Pinned&) = default;
    };
    // What owner checks and settling read, replaced whole by pin() (never waiting on it): the
    // bundles by number, and by their files.
    struct Published {
        std::vector<PinnedBundle> numbered;  // by index - 1
        PinnedFiles files;
    };
    Core(std::unique_ptr<Objects> objects, const ProcessTable& processes, std::uint32_t tagMark, std::uint32_t exemptMark,
         std::uint64_t netns, std::uint32_t generation, std::optional<std::string> replaced,
         std::optional<std::string> opensUnfollowed);
    // Starts reading the kernel programs' news, once the core is shared.
    void start();
    // Ends the reading and drops the work not begun; work still under way a few seconds later
    // keeps the core until it ends.
    void stop();

    // What PinnedProcesses does (PinnedProcesses.h).
    std::vector<std::pair<std::string, std::string>> pin(const std::vector<PinnedBundle>& bundles);
    FlowRecord flowRecord(int protocol, const sockaddr* application, const sockaddr* destination, std::uint64_t cookie,
                          std::optional<std::uint32_t> mark) const;
    std::optional<SocketOwner> owner(int socket) const;
    std::optional<SocketOwner> placed(const SocketOwner& undecided, bool wait);
    Failures failures() const;
    Decisions decisions() const;

    std::shared_ptr<const Published> published() const;
    // Whether the first pin() published this object's bundles: before that, an exec placed by
    // its files would be placed in none (an undecided process of a pinned bundle, started while
    // no daemon ran, let out before its bundle is known), so nothing is settled until then.
    // Waits for it at most `limit` (zero: only asks).
    bool published(std::chrono::milliseconds limit) const;
    // What a record tells, by this load's numbering.
    SocketOwner ownerOf(const pinned::owner_record& record) const;
    // Runs the program that reads a socket's record (the socket found by its ends, taken only
    // with `cookie`); absent where the kernel could not be asked.
    std::optional<pinned::owner_answer> ask(int protocol, const sockaddr* application, const sockaddr* destination,
                                            std::uint64_t cookie) const;
    // How many of the user's processes the kernel programs could not enter, ever.
    std::uint64_t overflowsOf(std::uint32_t user) const;
    // Whether the user's processes without an entry are held for this object to place.
    bool held(std::uint32_t user) const;
    // A look at the user's running processes entered all of them, with `count` processes of
    // theirs not entered by the kernel before it began: the user is let go (but for bundles that
    // still do not fit).
    void markPlaced(std::uint32_t user, std::uint64_t count);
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
    std::mutex usersLock_;  // guards the users' entries in the maps and the two members below
    std::set<std::uint32_t> bundlesFull_;  // users some bundle of whom did not fit at the last pin()
    std::set<std::uint32_t> bundlesHeld_;  // those still held for it (until a look entered the rest)
    mutable std::atomic<std::uint64_t> nextQuery_{0};
    mutable std::mutex publishedLock_;  // guards published_ and firstPublished_, held only to read or replace them
    mutable std::condition_variable publishedChanged_;
    std::shared_ptr<const Published> published_;
    bool firstPublished_ = false;
    std::unique_ptr<Settling> settling_;
};


std::variant<std::unique_ptr<PinnedProcesses>, std::string> PinnedProcesses::load(std::uint32_t tagMark,
                                                                                 std::uint32_t exemptMark,
                                                                                 const ProcessTable& processes,
                                                                                 const std::string& pinFolder) {
    if (bpfobjects::pinnedProcessesObject().empty()) return std::string("built without the BPF programs");
    const LibbpfMessages messages;
    auto failed = [&](const std::string& what, int error) -> std::string {
        std::string reason = what + ": " + std::strerror(error < 0 ? -error : error);
        if (const auto& detail = messages.detail(); !detail.empty()) reason += " (" + detail + ")";
        return reason;
    };

    if (!pinFolder.empty())
        if (auto why = preparePinFolder(pinFolder)) return *why;
    auto openObjects = [&]() -> std::unique_ptr<Objects> {
        auto opened = std::make_unique<Objects>();
        const auto bytes = bpfobjects::pinnedProcessesObject();
        opened->object = bpf_object__open_mem(bytes.data(), bytes.size(), nullptr);
        if (!opened->object) return nullptr;
        // Maps pinned by an earlier run are taken over as they are; missing ones are pinned.
        for (const auto& each : kMaps)
            if (auto* map = bpf_object__find_map_by_name(opened->object, each.name);
                map && each.pinned && !pinFolder.empty())
                bpf_map__set_pin_path(map, (pinFolder + "/" + each.name).c_str());
        return opened;
    };
    auto objects = openObjects();
    if (!objects) return failed("cannot open the BPF programs", errno);
    // Programs built with other layouts than this file's would misread every entry.
    if (auto mismatch = layoutMismatch(objects->object)) return "the BPF programs' maps are not the daemon's: " + *mismatch;
    // Maps of another layout (an earlier version's) go, and the programs start afresh; any
    // other failure leaves the pinned ones holding what they hold.
    std::optional<std::string> replaced;
    if (!pinFolder.empty()) replaced = otherLayout(pinFolder, objects->object);
    if (replaced)
        for (const auto& each : kMaps)
            if (each.pinned) ::unlink((pinFolder + "/" + each.name).c_str());
    // Where the kernel takes no program at a function's exit, the files programs open are not
    // followed: interpreters' execs wait for this object alone, as before.
    std::optional<std::string> opensUnfollowed;
    auto* opens = bpf_object__find_program_by_name(objects->object, kOpenProgram);
    if (!opens) {
        opensUnfollowed = std::string("the BPF programs lack ") + kOpenProgram;
    } else if (auto why = trampolineRefused(opens)) {
        opensUnfollowed = *why;
        bpf_program__set_autoload(opens, false);
    }
    if (const int loaded = bpf_object__load(objects->object); loaded != 0) {
        // Which program the kernel refused, and why, rather than the object.
        if (const auto refused = verifierRefusal(refusedPrograms(bpfobjects::pinnedProcessesObject())))
            return "cannot load the BPF programs: " + *refused;
        return failed("cannot load the BPF programs", loaded);
    }
    auto mapFd = [&](const char* name) { return bpf_object__find_map_fd_by_name(objects->object, name); };
    objects->programs = mapFd("programs");
    objects->places = mapFd("places");
    objects->processes = mapFd("processes");
    objects->active = mapFd("active");
    objects->owners = mapFd("owners");
    objects->released = mapFd("released");
    objects->answers = mapFd("answers");
    objects->overflows = mapFd("overflows");
    objects->config = mapFd("config");
    objects->failures = mapFd("failures");
    objects->bundles = mapFd("bundles");
    objects->users = mapFd("users");
    objects->forms = mapFd("forms");
    objects->settling = mapFd("settling");
    objects->settled = mapFd("settled");
    objects->unsettled = mapFd("unsettled");
    objects->opening = mapFd("opening");
    objects->decisions = mapFd("decisions");
    for (const int fd : {objects->programs, objects->places, objects->processes, objects->active, objects->owners,
                         objects->released, objects->answers, objects->overflows, objects->config, objects->failures,
                         objects->bundles, objects->users, objects->forms, objects->settling, objects->settled,
                         objects->unsettled, objects->opening, objects->decisions})
        if (fd < 0) return std::string("the BPF programs lack a map");
    if (auto* program = bpf_object__find_program_by_name(objects->object, kOwnerProgram))
        objects->ownerProgram = bpf_program__fd(program);
    if (objects->ownerProgram < 0) return std::string("the BPF programs lack ") + kOwnerProgram;
    if (auto why = nameForms(objects->forms)) return "cannot name the command forms: " + *why;

    const auto netns = networkNamespaceCookie();
    if (!netns) return failed("cannot name the network namespace", errno);
    // The generation after the one of the run that pinned the maps (none: the first).
    const std::uint32_t zero = 0;
    Settings earlier{};
    if (bpf_map_lookup_elem(objects->config, &zero, &earlier) != 0) earlier = {};
    const std::uint32_t generation = earlier.generation >= kLargestIndex ? 1 : earlier.generation + 1;
    const Settings settings{*netns, tagMark, exemptMark, pinned::kLayout, generation};
    if (bpf_map_update_elem(objects->config, &zero, &settings, BPF_ANY) != 0) return failed("cannot configure", errno);

    for (const char* name : kProgramNames) {
        auto* program = bpf_object__find_program_by_name(objects->object, name);
        auto* link = program ? bpf_program__attach(program) : nullptr;
        if (!link) return failed(std::string("cannot follow processes (") + name + ")", errno);
        objects->links.push_back(link);
    }
    if (!opensUnfollowed) {
        objects->openLink = bpf_program__attach(opens);
        if (!objects->openLink) opensUnfollowed = failed("cannot attach it", errno);
    }
    std::string reason;
    const UniqueFd cgroup = openCgroupRoot(reason);
    if (!cgroup) return reason.empty() ? std::string("no cgroup v2 hierarchy") : reason;
    for (const char* name : kSocketPrograms) {
        auto* program = bpf_object__find_program_by_name(objects->object, name);
        auto* link = program ? bpf_program__attach_cgroup(program, cgroup.get()) : nullptr;
        if (!link) return failed(std::string("cannot watch sockets (") + name + ")", errno);
        objects->links.push_back(link);
    }
    if (!pinFolder.empty()) {
        // Every new link is attached by now: an earlier run's, dropped with its pin, leaves no
        // moment without one.
        std::size_t index = 0;
        for (const auto& names : {std::vector<const char*>(std::begin(kProgramNames), std::end(kProgramNames)),
                                  std::vector<const char*>(std::begin(kSocketPrograms), std::end(kSocketPrograms))}) {
            for (const char* name : names) {
                const std::string path = pinFolder + "/" + kLinkPrefix + name;
                ::unlink(path.c_str());
                if (const int error = bpf_link__pin(objects->links[index++], path.c_str()); error != 0)
                    return failed(std::string("cannot pin ") + name, error);
            }
        }
        // An earlier run's, where this one has none, is not left to decide in its place.
        const std::string path = pinFolder + "/" + kLinkPrefix + kOpenProgram;
        ::unlink(path.c_str());
        if (objects->openLink)
            if (const int error = bpf_link__pin(objects->openLink, path.c_str()); error != 0)
                return failed(std::string("cannot pin ") + kOpenProgram, error);
    }
    auto core = std::make_shared<Core>(std::move(objects), processes, tagMark, exemptMark, *netns, generation,
                                       std::move(replaced), std::move(opensUnfollowed));
    core->start();
    return std::unique_ptr<PinnedProcesses>(new PinnedProcesses(std::move(core)));
}

bool PinnedProcesses::pinnedIn(const std::string& pinFolder) {
    if (pinFolder.empty() || pinFolderProblem(pinFolder)) return false;
    for (const auto& names : {std::vector<const char*>(std::begin(kProgramNames), std::end(kProgramNames)),
                              std::vector<const char*>(std::begin(kSocketPrograms), std::end(kSocketPrograms))})
        for (const char* name : names)
            if (!pinnedLink(pinFolder + "/" + kLinkPrefix + name)) return false;
    return true;
}

bool PinnedProcesses::anyPinnedIn(const std::string& pinFolder) {
    if (pinFolder.empty() || pinFolderProblem(pinFolder)) return false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(pinFolder, error))
        if (entry.path().filename().string().starts_with(kLinkPrefix) && pinnedLink(entry.path().string())) return true;
    return false;
}

std::optional<std::string> PinnedProcesses::unpin(const std::string& pinFolder) {
    struct stat status {};
    if (::lstat(pinFolder.c_str(), &status) != 0) return std::nullopt;
    // A folder that is not ours holds nothing we pinned (we never pin there), and what another
    // user put there is not ours to take away.
    if (pinFolderProblem(pinFolder)) return std::nullopt;
    std::error_code error;
    std::vector<std::filesystem::path> links, maps;
    for (const auto& entry : std::filesystem::directory_iterator(pinFolder, error)) {
        if (entry.is_directory(error) && !entry.is_symlink(error)) continue;
        (entry.path().filename().string().rfind(kLinkPrefix, 0) == 0 ? links : maps).push_back(entry.path());
    }
    // The links first: the programs stop before the maps they use go.
    for (const auto* paths : {&links, &maps})
        for (const auto& path : *paths)
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                return "cannot unpin " + path.string() + ": " + std::strerror(errno);
    if (::rmdir(pinFolder.c_str()) != 0 && errno != ENOENT) return "cannot remove " + pinFolder + ": " + std::strerror(errno);
    return std::nullopt;
}


PinnedProcesses::Core::Core(std::unique_ptr<Objects> objects, const ProcessTable& processes, std::uint32_t tagMark,
                            std::uint32_t exemptMark, std::uint64_t netns, std::uint32_t generation,
                            std::optional<std::string> replaced, std::optional<std::string> opensUnfollowed)
    : objects_(std::move(objects)),
      processes_(processes),
      tagMark_(tagMark),
      exemptMark_(exemptMark),
      netns_(netns),
      generation_(generation),
      replaced_(std::move(replaced)),
      opensUnfollowed_(std::move(opensUnfollowed)),
      published_(std::make_shared<Published>()),
      settling_(std::make_unique<Settling>()) {}

void PinnedProcesses::Core::start() {
    // The work given to the workers holds the core: it may outlive stop().
    const auto onEvent = [](void* context, void* data, std::size_t size) -> int {
        auto* core = static_cast<Core*>(context);
        if (size < sizeof(SettleEvent)) return 0;
        auto event = std::make_shared<SettleEvent>();
        std::memcpy(event.get(), data, sizeof *event);
        if (!core->published(std::chrono::milliseconds(0))) {
            // Kept until the bundles are known; the table holds the exec meanwhile, and a sweep
            // would find it too, but with less of what the exec was.
            if (core->settling_->held.size() < kHeldEvents) core->settling_->held.push_back(std::move(event));
            return 0;
        }
        core->dispatch(std::move(event));
        return 0;
    };
    // A socket the programs found a pinned process sending on around the divert.
    const auto onSocket = [](void* context, void* data, std::size_t size) -> int {
        auto* core = static_cast<Core*>(context);
        if (size < sizeof(UnsettledSocket)) return 0;
        UnsettledSocket socket{};
        std::memcpy(&socket, data, sizeof socket);
        core->workers_.post(socket.user, [self = core->shared_from_this(), socket] { self->settleSocket(socket); });
        return 0;
    };
    settling_->ring = ring_buffer__new(objects_->settling, onEvent, this, nullptr);
    if (!settling_->ring) return;
    ring_buffer__add(settling_->ring, objects_->unsettled, onSocket, this);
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
            if (!published(std::chrono::milliseconds(0))) continue;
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

void PinnedProcesses::Core::dispatch(std::shared_ptr<SettleEvent> event) {
    // The open program decides such an exec as the interpreter opens its file, soon after its
    // start; settled here only where it has not by then.
    if (event->awaitsOpen && !opensUnfollowed_ && settling_->deferred.size() < kHeldEvents)
        if (const auto left = openGraceLeft(event->execTime); left.count() > 0) {
            settling_->deferred.emplace(std::chrono::steady_clock::now() + left, std::move(event));
            return;
        }
    workers_.post(event->user, [self = shared_from_this(), event] { self->settle(*event); });
}

void PinnedProcesses::Core::stop() {
    // The reader ends first (it reads from the core, and gives the workers work), then the work
    // not begun; work under way past the workers' wait holds the core until it ends.
    settling_.reset();
    workers_.stop();
}

PinnedProcesses::PinnedProcesses(std::shared_ptr<Core> core) : core_(std::move(core)) {}

PinnedProcesses::~PinnedProcesses() { core_->stop(); }

std::vector<std::pair<std::string, std::string>> PinnedProcesses::pin(const std::vector<PinnedBundle>& bundles) {
    return core_->pin(bundles);
}

PinnedProcesses::FlowRecord PinnedProcesses::flowRecord(int protocol, const sockaddr* application,
                                                       const sockaddr* destination, std::uint64_t cookie,
                                                       std::optional<std::uint32_t> mark) const {
    return core_->flowRecord(protocol, application, destination, cookie, mark);
}

std::optional<SocketOwner> PinnedProcesses::owner(int socket) const { return core_->owner(socket); }

std::optional<SocketOwner> PinnedProcesses::placed(const SocketOwner& undecided, bool wait) {
    return core_->placed(undecided, wait);
}

const std::optional<std::string>& PinnedProcesses::replacedMaps() const { return core_->replaced_; }

PinnedProcesses::Failures PinnedProcesses::failures() const { return core_->failures(); }

const std::optional<std::string>& PinnedProcesses::opensUnfollowed() const { return core_->opensUnfollowed_; }

PinnedProcesses::Decisions PinnedProcesses::decisions() const { return core_->decisions(); }

std::shared_ptr<const PinnedProcesses::Core::Published> PinnedProcesses::Core::published() const {
    const std::lock_guard guard(publishedLock_);
    return published_;
}

bool PinnedProcesses::Core::published(std::chrono::milliseconds limit) const {
    std::unique_lock guard(publishedLock_);
    return publishedChanged_.wait_for(guard, limit, [this] { return firstPublished_; });
}

namespace {

// The keys a pinned bundle is entered under in `programs` and `places`.
using FileKeys = std::set<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>>;
using PlaceKeys = std::set<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t>>;

ProgramKey programKey(const FileKey& file, std::uint32_t user) { return ProgramKey{file.ino, file.dev, user}; }
PlaceKey placeKey(const FileKey& folder, std::uint64_t name, std::uint32_t user) {
    return PlaceKey{folder.ino, name, folder.dev, user};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> PinnedProcesses::Core::pin(const std::vector<PinnedBundle>& bundles) {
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
        if (!ids_.contains(bundle) && bundles_.size() >= kLargestIndex) {
            unpinnable.emplace_back(bundle.path, "too many bundles pinned since the daemon started");
            continue;
        }
        const auto index = static_cast<std::uint32_t>(bundles_.size() + 1);
        auto [id, added] = ids_.try_emplace(bundle, (generation_ << kIndexBits) | index);
        if (added) {
            bundles_.push_back(bundle);
            BundlePath named{};
            named.user = bundle.user;
            if (bundle.path.size() < sizeof named.path) {
                std::memcpy(named.path, bundle.path.data(), bundle.path.size());
                bpf_map_update_elem(objects_->bundles, &id->second, &named, BPF_ANY);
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
        bool entered = bpf_map_update_elem(objects_->active, &pinned.id, &yes, BPF_ANY) == 0;
        if (pinned.file) {
            const auto key = programKey(*pinned.file, bundle.user);
            entered = bpf_map_update_elem(objects_->programs, &key, &value, BPF_ANY) == 0 && entered;
        }
        if (pinned.folder) {
            const auto key = placeKey(*pinned.folder, pinned.name, bundle.user);
            entered = bpf_map_update_elem(objects_->places, &key, &value, BPF_ANY) == 0 && entered;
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
            const bool known = bpf_map_lookup_elem(objects_->users, &user, &state) == 0;
            if (!known) {
                const std::uint64_t none = 0;
                bpf_map_update_elem(objects_->overflows, &user, &none, BPF_NOEXIST);
            }
            const auto count = overflowsOf(user);
            if (!known) state.placed = count;
            if (count != state.placed) heldByKernel.insert(user);
            // Held for bundles that did not fit until a look at the user's processes entered
            // those of the bundles that fit now (markPlaced()).
            if (full.contains(user)) bundlesHeld_.insert(user);
            state.flags = pinned::kHasBundles;
            if (bundlesHeld_.contains(user)) state.flags |= pinned::kBundlesFull;
            bpf_map_update_elem(objects_->users, &user, &state, BPF_ANY);
        }
        for (const auto user : keysOf<std::uint32_t>(objects_->users)) {
            if (users.contains(user)) continue;
            bpf_map_delete_elem(objects_->users, &user);
            bpf_map_delete_elem(objects_->overflows, &user);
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
        {
            const std::lock_guard publishing(publishedLock_);
            firstPublished_ = true;
        }
        publishedChanged_.notify_all();
        unpinnable_ = unpinnable;
        return unpinnable;
    }
    // The counts a look that enters all of a user's processes makes good, read before it lists
    // them: a process the programs miss meanwhile keeps its user held.
    std::map<std::uint32_t, std::uint64_t> counts;
    for (const auto user : changedUsers)
        if (users.contains(user)) counts[user] = overflowsOf(user);
    auto published = std::make_shared<Published>();
    published->numbered = bundles_;
    for (const auto& [bundle, pinned] : next) {
        const PinnedFiles::Bundle entry{pinned.id, pinned.sticky};
        if (pinned.file) published->files.add(*pinned.file, bundle.user, entry);
        if (pinned.folder) published->files.addPlace(*pinned.folder, pinned.name, bundle.user, entry);
    }
    {
        const std::lock_guard publishing(publishedLock_);
        published_ = published;
        firstPublished_ = true;
    }
    publishedChanged_.notify_all();
    const auto previous = std::exchange(pinned_, std::move(next));

    // Each user's running processes are looked at on that user's worker, all at once; a look
    // that takes longer ends later.
    std::map<std::uint32_t, std::vector<std::int32_t>> byUser;
    for (const auto pid : processes_.allPIDs())
        if (const auto user = processes_.userID(pid); user && changedUsers.contains(*user) && users.contains(*user))
            byUser[*user].push_back(pid);
    std::vector<std::shared_ptr<std::atomic<bool>>> looks;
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
            bpf_map_delete_elem(objects_->programs, &key);
        }
        if (pinned.folder && !placeKeys.contains({pinned.folder->ino, pinned.name, pinned.folder->dev, bundle.user})) {
            const auto key = placeKey(*pinned.folder, pinned.name, bundle.user);
            bpf_map_delete_elem(objects_->places, &key);
        }
        if (!pinned_.contains(bundle)) bpf_map_delete_elem(objects_->active, &pinned.id);
    }
    if (!earlierDropped_) {
        earlierDropped_ = true;
        dropEarlierNumbering();
    }
    unpinnable_ = unpinnable;
    return unpinnable;
}

void PinnedProcesses::Core::dropEarlierNumbering() {
    // An exec from now on finds no earlier number; the earlier processes of a bundle pinned now
    // are entered under this load's number (a fork while that is done copies the earlier one:
    // looked again until none is left) before the earlier numbers stop being in force.
    for (const auto& key : keysOf<ProgramKey>(objects_->programs)) {
        ProgramValue value{};
        if (bpf_map_lookup_elem(objects_->programs, &key, &value) == 0 && generationOf(value.app) != generation_)
            bpf_map_delete_elem(objects_->programs, &key);
    }
    for (const auto& key : keysOf<PlaceKey>(objects_->places)) {
        ProgramValue value{};
        if (bpf_map_lookup_elem(objects_->places, &key, &value) == 0 && generationOf(value.app) != generation_)
            bpf_map_delete_elem(objects_->places, &key);
    }
    for (int round = 0; round < kConfirmations; ++round)
        if (reenterEarlierEntries() == 0) break;
    for (const auto id : keysOf<std::uint32_t>(objects_->active))
        if (generationOf(id) != generation_) bpf_map_delete_elem(objects_->active, &id);
    reenterEarlierEntries();
    for (const auto id : keysOf<std::uint32_t>(objects_->bundles))
        if (generationOf(id) != generation_) bpf_map_delete_elem(objects_->bundles, &id);
}

std::optional<std::uint32_t> PinnedProcesses::Core::idOf(const PinnedBundle& bundle) const {
    const auto found = pinned_.find(bundle);
    if (found == pinned_.end()) return std::nullopt;
    return found->second.id;
}

std::size_t PinnedProcesses::Core::reenterEarlierEntries() {
    const std::uint64_t perTick = nanosecondsPerTick();
    std::size_t entered = 0;
    for (const auto pid : keysOf<std::uint32_t>(objects_->processes)) {
        ProcessEntry entry{};
        if (bpf_map_lookup_elem(objects_->processes, &pid, &entry) != 0) continue;
        if ((entry.flags & pinned::kUndecided) || generationOf(entry.app) == generation_) continue;
        const auto start = processes_.startTime(static_cast<std::int32_t>(pid));
        // The bundle the earlier run entered it under, where that run named it.
        BundlePath named{};
        std::optional<std::uint32_t> id;
        if (bpf_map_lookup_elem(objects_->bundles, &entry.app, &named) == 0)
            id = idOf({std::string(named.path, strnlen(named.path, sizeof named.path)), named.user});
        // The entry is still this process's (not one of an earlier process under its id).
        if (!id || !start || entry.start / perTick != *start) {
            bpf_map_delete_elem(objects_->processes, &pid);
            continue;
        }
        entry.app = *id;
        bpf_map_update_elem(objects_->processes, &pid, &entry, BPF_EXIST);
        ++entered;
    }
    return entered;
}

Place PinnedProcesses::Core::placeWithParents(std::int32_t pid, std::uint32_t user, const PinnedFiles& files,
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
        if (bpf_map_lookup_elem(objects_->processes, &key, &entry) == 0 && !(entry.flags & pinned::kUndecided) &&
            entry.user == user && generationOf(entry.app) == generation_ &&
            entry.start / nanosecondsPerTick() == status->start) {
            place = Place{entry.app, (entry.flags & pinned::kSticky) != 0};
        } else if (const auto parent = placeWithParents(status->parent, user, files, known, depth + 1); parent.sticky) {
            place = parent;
        }
    }
    known[pid] = place;
    return place;
}

bool PinnedProcesses::Core::enterRunningProcesses(std::uint32_t user, const std::vector<std::int32_t>& pids) {
    const auto published = this->published();
    const auto& files = published->files;
    const std::uint64_t perTick = nanosecondsPerTick();
    std::map<std::int32_t, Place> known;
    const auto placeOf = [&](std::int32_t pid, int) { return placeWithParents(pid, user, files, known); };
    std::set<std::int32_t> running(pids.begin(), pids.end());
    {
        const std::lock_guard guard(sweptLock_);
        std::erase_if(swept_, [&](const auto& process) {
            return !running.contains(process.first) && processes_.userID(process.first) == std::optional(user);
        });
    }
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
                if (round > 0 && bpf_map_lookup_elem(objects_->processes, &key, &entry) == 0 &&
                    !(entry.flags & pinned::kUndecided))
                    bpf_map_delete_elem(objects_->processes, &key);
                if (round == 0) break;
                continue;
            }
            // An exec of this process the kernel left undecided is the one it runs: its answer
            // is this place (the sockets it made meanwhile are recorded as awaiting it), unless
            // one was given already.
            ProcessEntry awaiting{};
            const bool undecided = bpf_map_lookup_elem(objects_->processes, &key, &awaiting) == 0 &&
                                   (awaiting.flags & pinned::kUndecided) && !(awaiting.flags & pinned::kStickyOnly) &&
                                   awaiting.exec != 0 && awaiting.start / perTick == now->second;
            ProcessEntry entry{};
            entry.app = place.app;
            entry.flags = place.sticky ? static_cast<std::uint32_t>(pinned::kSticky) : 0u;
            entry.start = now->second * perTick;
            entry.user = user;
            program = baseName(processes_.executablePath(pid, now->second).value_or(""));
            std::memcpy(entry.name, program.data(), std::min(program.size(), sizeof entry.name - 1));
            written = bpf_map_update_elem(objects_->processes, &key, &entry, BPF_ANY) == 0;
            if (undecided) {
                const SettledAnswer answer{place.app, place.sticky ? static_cast<std::uint32_t>(pinned::kSticky) : 0u};
                bpf_map_update_elem(objects_->settled, &awaiting.exec, &answer, BPF_NOEXIST);
            }
        }
        if (seen && !written) entered = false;
        // Entered and standing still: its sockets from before are tagged as its new ones are.
        if (seen && written) tagOlderSockets(pid, seen->first.app, user, seen->second * perTick, program);
    }
    return entered;
}

std::uint64_t PinnedProcesses::Core::overflowsOf(std::uint32_t user) const {
    std::uint64_t count = 0;
    bpf_map_lookup_elem(objects_->overflows, &user, &count);
    return count;
}

bool PinnedProcesses::Core::held(std::uint32_t user) const {
    UserState state{};
    if (bpf_map_lookup_elem(objects_->users, &user, &state) != 0) return false;
    return (state.flags & pinned::kBundlesFull) || overflowsOf(user) != state.placed;
}

void PinnedProcesses::Core::markPlaced(std::uint32_t user, std::uint64_t count) {
    const std::lock_guard guard(usersLock_);
    UserState state{};
    if (bpf_map_lookup_elem(objects_->users, &user, &state) != 0) return;
    state.placed = count;
    if (!bundlesFull_.contains(user)) {
        bundlesHeld_.erase(user);
        state.flags &= ~static_cast<std::uint32_t>(pinned::kBundlesFull);
    }
    bpf_map_update_elem(objects_->users, &user, &state, BPF_EXIST);
}

void PinnedProcesses::Core::tagOlderSockets(std::int32_t pid, std::uint32_t app, std::uint32_t user, std::uint64_t start,
                                      const std::string& program) {
    // Once per process: its sockets made after its entry are tagged by the kernel.
    {
        const std::lock_guard guard(sweptLock_);
        if (!swept_.insert({pid, start}).second) return;
    }
    OwnerRecord owner{};
    owner.pid = static_cast<std::uint32_t>(pid);
    owner.app = app;
    owner.start = start;
    owner.user = user;
    std::memcpy(owner.name, program.data(), std::min(program.size(), sizeof owner.name - 1));
    tagSockets(pid, owner, std::nullopt);
}

void PinnedProcesses::Core::settleSocket(const UnsettledSocket& socket) {
    const auto pid = static_cast<std::int32_t>(socket.pid);
    // Still the user it was found sending as: a process placed for a user is pinned only while
    // it runs as that user.
    if (processes_.userID(pid) != std::optional(socket.user)) return;
    OwnerRecord owner{};
    owner.pid = socket.pid;
    owner.user = socket.user;
    ProcessEntry entry{};
    if (bpf_map_lookup_elem(objects_->processes, &socket.pid, &entry) == 0) {
        if (entry.user != socket.user) return;
        owner.app = entry.app;
        owner.flags = entry.flags;
        owner.exec = entry.exec;
        owner.start = entry.start;
        std::memcpy(owner.name, entry.name, sizeof owner.name);
        owner.name[sizeof owner.name - 1] = 0;
        if (entry.flags & pinned::kUndecided) {
            // Answered meanwhile: by the answer, as the kernel programs take it.
            if (const auto answer = answerOf(entry.exec, (entry.flags & pinned::kStickyOnly) != 0)) {
                if (!answer->app) return;
                owner.app = answer->app;
                owner.flags = answer->sticky ? static_cast<std::uint32_t>(pinned::kSticky) : 0u;
                owner.exec = 0;
            }
        } else {
            // A bundle no longer in force pins nothing new.
            std::uint8_t inForce = 0;
            if (bpf_map_lookup_elem(objects_->active, &entry.app, &inForce) != 0) return;
        }
    } else {
        // No entry: the user's processes could not all be entered, and this one awaits a place,
        // as the sockets it makes do.
        if (!held(socket.user)) return;
        const auto start = processes_.startTime(pid);
        if (!start) return;
        // Not one that runs with more than its user's rights (a set-ID program).
        const auto view = ProcessView::open(pid);
        const auto status = view ? view->status() : std::nullopt;
        if (!status || status->start != *start || status->setID()) return;
        owner.flags = pinned::kUndecided;
        owner.start = *start * nanosecondsPerTick();
        const auto program = baseName(processes_.executablePath(pid, *start).value_or(""));
        std::memcpy(owner.name, program.data(), std::min(program.size(), sizeof owner.name - 1));
    }
    tagSockets(pid, owner, socket.cookie);
}

void PinnedProcesses::Core::tagSockets(std::int32_t pid, const OwnerRecord& owner, std::optional<std::uint64_t> only) {
    const std::uint64_t start = owner.start;
    const auto sockets = processes_.sockets(pid);
    if (!sockets || sockets->empty()) return;
    const UniqueFd process = pidfd::open(pid);
    if (!process) return;
    // The same process still: a later one under the id is left alone.
    if (processes_.startTime(pid) != std::optional(start / nanosecondsPerTick())) return;
    struct Older {
        UniqueFd copy;
        int protocol = 0;
        int state = 0;  // TCP's
        std::uint64_t cookie = 0;
    };
    std::vector<Older> older;
    std::set<std::uint16_t> listening;  // the ports of its TCP listeners
    for (const auto& socket : *sockets) {
        UniqueFd copy = pidfd::copyOf(process.get(), socket.fd);
        if (!copy) continue;
        auto option = [&](int level, int name) -> std::optional<std::uint64_t> {
            std::uint64_t value = 0;
            socklen_t length = sizeof value;
            if (::getsockopt(copy.get(), level, name, &value, &length) != 0) return std::nullopt;
            return length == sizeof(std::uint32_t) ? static_cast<std::uint32_t>(value) : value;
        };
        const auto domain = option(SOL_SOCKET, SO_DOMAIN), protocol = option(SOL_SOCKET, SO_PROTOCOL);
        if (!domain || (*domain != AF_INET && *domain != AF_INET6)) continue;
        if (!protocol || (*protocol != IPPROTO_TCP && *protocol != IPPROTO_UDP)) continue;
        if (option(SOL_SOCKET, SO_NETNS_COOKIE) != std::optional(netns_)) continue;
        // Unmarked, or with the exempt mark that the programs give a socket an unpinned process
        // bound to an interface and connected: the process holds it now, and it follows the
        // process's rule. A mark of the app's own is left alone.
        if (const auto mark = option(SOL_SOCKET, SO_MARK); !mark || (*mark != 0 && (exemptMark_ == 0 || *mark != exemptMark_)))
            continue;
        int state = 0;
        if (*protocol == IPPROTO_TCP) {
            tcp_info info{};
            socklen_t length = sizeof info;
            if (::getsockopt(copy.get(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) continue;
            state = info.tcpi_state;
            if (state == TCP_LISTEN) {
                if (const auto local = SocketAddress::local(copy.get())) listening.insert(local->port());
                continue;
            }
        }
        if (const auto cookie = option(SOL_SOCKET, SO_COOKIE))
            older.push_back(Older{std::move(copy), static_cast<int>(*protocol), state, *cookie});
    }
    for (auto& socket : older) {
        if (only && socket.cookie != *only) continue;
        const bool tcp = socket.protocol == IPPROTO_TCP;
        const bool connected = tcp && socket.state != TCP_CLOSE;
        // A connection one of its listeners accepted is its server's, as a new one would be.
        const auto local = connected ? SocketAddress::local(socket.copy.get()) : std::nullopt;
        if (local && listening.contains(local->port())) continue;
        // A TCP connection within this machine is never diverted: it stays as it is, but for a
        // name lookup (one to a stub resolver here is the app's, and passes the name on).
        if (const auto remote = connected ? SocketAddress::remote(socket.copy.get()) : std::nullopt;
            remote && LocalDestination::isLoopback(remote->host()) && remote->port() != kNameLookupPort)
            continue;
        // The record first (in the socket's storage, through the copy): a packet the tag diverts
        // finds its owner. A TCP socket that has not connected yet only gets the record: it is
        // tagged as it connects, whoever connects it.
        const int descriptor = socket.copy.get();
        if (bpf_map_update_elem(objects_->owners, &descriptor, &owner, BPF_ANY) != 0) continue;
        if (tcp && !connected) continue;
        const std::uint32_t mark = tagMark_;
        if (::setsockopt(socket.copy.get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) continue;
        // Tagged, it follows its rule whatever it was bound to: the binding goes (the programs
        // keep a tagged socket unbound, but let a binding be dropped).
        const int none = 0;
        ::setsockopt(socket.copy.get(), SOL_SOCKET, SO_BINDTOIFINDEX, &none, sizeof none);
        // Its packets went straight out (a connection made or on its way): the app's next
        // connection is made under its rule.
        if (connected) ::shutdown(socket.copy.get(), SHUT_RDWR);
    }
}

SocketOwner PinnedProcesses::Core::ownerOf(const OwnerRecord& record) const {
    SocketOwner owner;
    owner.process = ProcessIdentity{static_cast<std::int32_t>(record.pid), record.start / nanosecondsPerTick()};
    owner.program.assign(record.name, strnlen(record.name, sizeof record.name));
    owner.user = record.user;
    if (record.flags & pinned::kAnswered)
        owner.decision = (record.flags & pinned::kAtOpen) ? SocketOwner::Decision::open : SocketOwner::Decision::daemon;
    if (record.flags & pinned::kUndecided) {
        owner.kind = SocketOwner::Kind::undecided;
        owner.exec = record.exec;
        owner.stickyOnly = (record.flags & pinned::kStickyOnly) != 0;
        return owner;
    }
    // A record of a bundle number this object never gave (an earlier load's in the same pin
    // folder, which may have numbered other bundles) is still a pinned process's: its bundle
    // stays empty.
    const auto published = this->published();
    const auto index = indexOf(record.app);
    if (generationOf(record.app) == generation_ && index != 0 && index <= published->numbered.size())
        owner.bundle = published->numbered[index - 1].path;
    else
        owner.kind = SocketOwner::Kind::earlier;
    return owner;
}

std::optional<SocketOwner> PinnedProcesses::Core::owner(int socket) const {
    OwnerRecord record{};
    if (bpf_map_lookup_elem(objects_->owners, &socket, &record) != 0) return std::nullopt;
    return ownerOf(record);
}

namespace {

// The family and address words of a socket address (an IPv4-mapped IPv6 one as IPv4, as the
// kernel looks such a socket up), its port in network order; false for other families.
bool queryEnd(const sockaddr* address, std::uint32_t& family, std::uint32_t (&words)[4], std::uint16_t& port) {
    std::memset(words, 0, sizeof words);
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        family = AF_INET;
        words[0] = v4->sin_addr.s_addr;
        port = v4->sin_port;
        return true;
    }
    if (address->sa_family != AF_INET6) return false;
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    port = v6->sin6_port;
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
        family = AF_INET;
        std::memcpy(&words[0], &v6->sin6_addr.s6_addr[12], 4);
    } else {
        family = AF_INET6;
        std::memcpy(words, &v6->sin6_addr, sizeof words);
    }
    return true;
}

}  // namespace

std::optional<OwnerAnswer> PinnedProcesses::Core::ask(int protocol, const sockaddr* application, const sockaddr* destination,
                                                std::uint64_t cookie) const {
    OwnerQuery query{};
    std::uint32_t family = 0;
    if (!queryEnd(destination, family, query.source, query.sourcePort) ||
        !queryEnd(application, query.family, query.destination, query.destinationPort) || family != query.family)
        return std::nullopt;
    query.id = nextQuery_.fetch_add(1) + 1;
    query.cookie = cookie;
    query.protocol = static_cast<std::uint32_t>(protocol);
    // A frame's header (only its type is read, as the kernel builds the packet), the query after.
    std::uint8_t frame[14 + sizeof query] = {};
    frame[12] = kQueryFrameType >> 8;
    frame[13] = kQueryFrameType & 0xFF;
    std::memcpy(frame + 14, &query, sizeof query);
    bpf_test_run_opts run{};
    run.sz = sizeof run;
    run.data_in = frame;
    run.data_size_in = sizeof frame;
    if (bpf_prog_test_run_opts(objects_->ownerProgram, &run) != 0) return std::nullopt;
    OwnerAnswer answer{};
    if (bpf_map_lookup_and_delete_elem(objects_->answers, &query.id, &answer) != 0) return std::nullopt;
    return answer;
}

PinnedProcesses::FlowRecord PinnedProcesses::Core::flowRecord(int protocol, const sockaddr* application,
                                                       const sockaddr* destination, std::uint64_t cookie,
                                                       std::optional<std::uint32_t> mark) const {
    // Without the tag a socket's flow is no pinned process's (an app's own mark replaced it).
    if (mark && *mark != tagMark_) return {FlowRecord::Kind::none, {}};
    const auto released = [&]() -> std::optional<SocketOwner> {
        OwnerRecord record{};
        if (bpf_map_lookup_elem(objects_->released, &cookie, &record) != 0) return std::nullopt;
        return ownerOf(record);
    };
    // No mark told: a connection the kernel keeps as it closes, whose record went to `released`
    // as its program closed it.
    if (!mark)
        if (auto owner = released()) return {FlowRecord::Kind::owner, std::move(*owner)};
    if (const auto answer = ask(protocol, application, destination, cookie); answer && answer->cookie == cookie) {
        if (answer->recorded) return {FlowRecord::Kind::owner, ownerOf(answer->record)};
        // Tagged, but its owner cannot be told: never taken for no pinned app's.
        return {answer->mark == tagMark_ ? FlowRecord::Kind::unknown : FlowRecord::Kind::none, {}};
    }
    // Gone meanwhile, or no socket with storage any more.
    if (mark)
        if (auto owner = released()) return {FlowRecord::Kind::owner, std::move(*owner)};
    return {FlowRecord::Kind::unknown, {}};
}

bool PinnedProcesses::Core::answeredAtOpen(std::uint64_t exec) const {
    SettledAnswer answer{};
    return exec != 0 && bpf_map_lookup_elem(objects_->settled, &exec, &answer) == 0 && (answer.flags & pinned::kAtOpen);
}

std::optional<Place> PinnedProcesses::Core::answerOf(std::uint64_t exec, bool stickyOnly) const {
    SettledAnswer answer{};
    if (exec == 0 || bpf_map_lookup_elem(objects_->settled, &exec, &answer) != 0) return std::nullopt;
    const bool holds = answer.app != 0 && (!stickyOnly || (answer.flags & pinned::kSticky));
    if (!holds) return Place{};
    return Place{answer.app, (answer.flags & pinned::kSticky) != 0};
}

std::optional<Place> PinnedProcesses::Core::placeOfExec(const SettleEvent& event, const ProcessView& view, bool processAlive,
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

std::optional<Place> PinnedProcesses::Core::settle(const SettleEvent& event) {
    const std::uint64_t exec = event.exec;
    if (const auto answered = answerOf(exec, false)) {
        // Placed by the kernel meanwhile (as the interpreter opened its file): the sockets the
        // process had before are tagged as they would have been here.
        ProcessEntry entry{};
        const auto key = static_cast<std::uint32_t>(event.pid);
        const auto perTick = nanosecondsPerTick();
        if (answered->app && bpf_map_lookup_elem(objects_->processes, &key, &entry) == 0 && entry.app == answered->app &&
            (entry.flags & pinned::kAtOpen) && entry.start / perTick == event.start / perTick)
            tagOlderSockets(static_cast<std::int32_t>(event.pid), entry.app, event.user, entry.start,
                            std::string(entry.name, strnlen(entry.name, sizeof entry.name)));
        return answered;
    }
    if (!published(std::chrono::milliseconds(0))) return std::nullopt;
    const auto pid = static_cast<std::int32_t>(event.pid);
    const auto perTick = nanosecondsPerTick();
    const auto key = static_cast<std::uint32_t>(pid);
    Place prior{(event.priorFlags & pinned::kUndecided) ? 0 : event.priorApp, (event.priorFlags & pinned::kSticky) != 0};
    const std::uint64_t priorExec = (event.priorFlags & pinned::kUndecided) ? event.priorExec : 0;
    const bool priorStickyOnly = (event.priorFlags & pinned::kStickyOnly) != 0;
    // Whether the process still runs what that exec started: its entry awaits that exec, and
    // has not executed a program since.
    ProcessEntry entry{};
    const bool entered = bpf_map_lookup_elem(objects_->processes, &key, &entry) == 0 && entry.exec == exec &&
                         entry.start / perTick == event.start / perTick;
    const bool stillRunning = entered && !(entry.flags & pinned::kStickyOnly);
    // Where it was before, as its entry keeps it (a sticky app's number), when not told.
    if (!prior.app && priorExec == 0 && entered && entry.app) prior = Place{entry.app, true};
    auto view = ProcessView::open(pid);
    const auto status = view ? view->status() : std::nullopt;
    const bool alive = status && status->start == event.start / perTick;
    const auto published = this->published();
    std::optional<Place> own;
    bool fromProcess = stillRunning && alive;
    if (fromProcess && status->setID()) {
        // It runs with more than its user's rights now: no app of that user's rules.
        const SettledAnswer none{};
        bpf_map_update_elem(objects_->settled, &exec, &none, BPF_ANY);
        return Place{};
    }
    if (fromProcess) {
        own = ownPlace(*view, event.user, published->files);
        // Looked at again: a program it executed meanwhile is not that exec's.
        ProcessEntry now{};
        if (bpf_map_lookup_elem(objects_->processes, &key, &now) != 0 || now.exec != exec ||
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
            const auto before = answerOf(priorExec, priorStickyOnly);
            if (!before) return std::nullopt;
            prior = *before;
        }
        if (prior.sticky) place = prior;
    }
    // Looked at again: where the process executed meanwhile, the answer is still that exec's
    // (its children and later programs wait for it), never the next exec's.
    const SettledAnswer answer{place.app, place.sticky ? static_cast<std::uint32_t>(pinned::kSticky) : 0u};
    bpf_map_update_elem(objects_->settled, &exec, &answer, BPF_ANY);
    if (place.app && fromProcess)
        if (const auto again = ProcessView::open(pid))
            tagOlderSockets(pid, place.app, event.user, event.start, baseName(again->executablePath().value_or("")));
    return place;
}

void PinnedProcesses::Core::sweepUndecided() {
    for (const auto pid : keysOf<std::uint32_t>(objects_->processes)) {
        ProcessEntry entry{};
        if (bpf_map_lookup_elem(objects_->processes, &pid, &entry) != 0) continue;
        if (!(entry.flags & pinned::kUndecided) || (entry.flags & pinned::kStickyOnly) || entry.exec == 0) continue;
        if (answerOf(entry.exec, false)) continue;
        // One the open program may still decide is left to it for a while.
        pinned::open_wait wait{};
        if (!opensUnfollowed_ && bpf_map_lookup_elem(objects_->opening, &pid, &wait) == 0 && wait.exec == entry.exec &&
            openGraceLeft(wait.since).count() > 0)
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

std::optional<SocketOwner> PinnedProcesses::Core::placed(const SocketOwner& undecided, bool wait) {
    if (undecided.kind != SocketOwner::Kind::undecided) return undecided;
    auto answer = answerOf(undecided.exec, undecided.stickyOnly);
    if (!answer && !wait) return undecided;
    // Not placed before the bundles are known (it would be placed in none): waited for within
    // the limit, else unknown.
    const auto deadline = std::chrono::steady_clock::now() + kPlaceLimit;
    if (!answer && !published(std::chrono::duration_cast<std::chrono::milliseconds>(kPlaceLimit))) return std::nullopt;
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
                std::optional<Place> place = self->answerOf(undecided.exec, undecided.stickyOnly);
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
                        place = self->placeWithParents(undecided.process.pid, undecided.user, self->published()->files,
                                                       known);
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
    owner.decision = answeredAtOpen(undecided.exec) ? SocketOwner::Decision::open : SocketOwner::Decision::daemon;
    owner.exec = 0;
    owner.stickyOnly = false;
    const auto published = this->published();
    const auto index = indexOf(answer->app);
    if (answer->app == 0) {
        owner.kind = SocketOwner::Kind::none;
    } else if (generationOf(answer->app) == generation_ && index != 0 && index <= published->numbered.size()) {
        owner.kind = SocketOwner::Kind::pinned;
        owner.bundle = published->numbered[index - 1].path;
    } else {
        owner.kind = SocketOwner::Kind::earlier;
    }
    return owner;
}

namespace {

// A count of a per-CPU array of counts, summed over the CPUs, by its kind.
std::function<std::uint64_t(std::uint32_t)> perCpuSum(int map) {
    return [map](std::uint32_t kind) {
        const int cpus = libbpf_num_possible_cpus();
        if (cpus <= 0 || map < 0) return std::uint64_t{0};
        std::vector<std::uint64_t> counts(static_cast<std::size_t>(cpus));
        if (bpf_map_lookup_elem(map, &kind, counts.data()) != 0) return std::uint64_t{0};
        std::uint64_t total = 0;
        for (const auto count : counts) total += count;
        return total;
    };
}

// The counts of a failures map.
PinnedProcesses::Failures failuresIn(int map) {
    const auto sum = perCpuSum(map);
    return {sum(pinned::kProcessNotEntered), sum(pinned::kSocketNotRecorded), sum(pinned::kEventNotSent)};
}

}  // namespace

PinnedProcesses::Failures PinnedProcesses::Core::failures() const { return failuresIn(objects_->failures); }

PinnedProcesses::Decisions PinnedProcesses::Core::decisions() const {
    const auto sum = perCpuSum(objects_->decisions);
    return {sum(pinned::kPlacedAtExec), sum(pinned::kDecidedAtOpen), sum(pinned::kSentToDaemon),
            sum(pinned::kTookDaemonsAnswer)};
}

PinnedProcesses::Failures PinnedProcesses::pinnedFailures(const std::string& pinFolder) {
    if (pinFolder.empty() || pinFolderProblem(pinFolder)) return {};
    const std::string path = pinFolder + "/failures";
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) return {};
    const UniqueFd map(bpf_obj_get(path.c_str()));
    if (!map || objectKind(map.get()) != "bpf-map") return {};
    return failuresIn(map.get());
}

}  // namespace vorlane::platform
