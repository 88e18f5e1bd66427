#include "platform/linux/divert/PinnedPrograms.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "platform/CommandForms.h"
#include "platform/PrivateFolder.h"
#include "platform/linux/divert/BpfFileSystem.h"
#include "platform/linux/divert/BpfLoadFailure.h"
#include "platform/linux/divert/BpfObjects.h"
#include "platform/linux/divert/BpfTrampolines.h"
#include "platform/linux/divert/BundleNumbers.h"
#include "platform/linux/divert/PinnedProcesses.h"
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
using SettledAnswer = pinned::settled_answer;
using OwnerAnswer = pinned::owner_answer;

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
constexpr const char* kCgroupMountPrefix = "/run/vorlane-cgroup.";
constexpr long kCgroup2FileSystem = 0x63677270;  // CGROUP2_SUPER_MAGIC
// The table of command forms fits the kernel programs' one (a form that does not builds no
// daemon).
static_assert(CommandForms::kLongestName < pinned::kFormNameSize);
static_assert(CommandForms::kMostValueWords <= pinned::kFormValueWords);
static_assert(CommandForms::kMostNoFileWords <= pinned::kFormNoFileWords);
static_assert(CommandForms::kLongestWord < pinned::kArgumentSize);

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

PinnedPrograms::~PinnedPrograms() {
    for (auto* link : links_) bpf_link__destroy(link);
    if (openLink_) bpf_link__destroy(openLink_);
    if (object_) bpf_object__close(object_);
}

std::variant<std::unique_ptr<PinnedPrograms>, std::string> PinnedPrograms::load(std::uint32_t tagMark,
                                                                               std::uint32_t exemptMark,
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
    auto openObjects = [&]() -> std::unique_ptr<PinnedPrograms> {
        std::unique_ptr<PinnedPrograms> opened(new PinnedPrograms);
        const auto bytes = bpfobjects::pinnedProcessesObject();
        opened->object_ = bpf_object__open_mem(bytes.data(), bytes.size(), nullptr);
        if (!opened->object_) return nullptr;
        // Maps pinned by an earlier run are taken over as they are; missing ones are pinned.
        for (const auto& each : kMaps)
            if (auto* map = bpf_object__find_map_by_name(opened->object_, each.name);
                map && each.pinned && !pinFolder.empty())
                bpf_map__set_pin_path(map, (pinFolder + "/" + each.name).c_str());
        return opened;
    };
    auto objects = openObjects();
    if (!objects) return failed("cannot open the BPF programs", errno);
    // Programs built with other layouts than this file's would misread every entry.
    if (auto mismatch = layoutMismatch(objects->object_)) return "the BPF programs' maps are not the daemon's: " + *mismatch;
    // Maps of another layout (an earlier version's) go, and the programs start afresh; any
    // other failure leaves the pinned ones holding what they hold.
    std::optional<std::string> replaced;
    if (!pinFolder.empty()) replaced = otherLayout(pinFolder, objects->object_);
    if (replaced)
        for (const auto& each : kMaps)
            if (each.pinned) ::unlink((pinFolder + "/" + each.name).c_str());
    // Where the kernel takes no program at a function's exit, the files programs open are not
    // followed: interpreters' execs wait for this object alone, as before.
    std::optional<std::string> opensUnfollowed;
    auto* opens = bpf_object__find_program_by_name(objects->object_, kOpenProgram);
    if (!opens) {
        opensUnfollowed = std::string("the BPF programs lack ") + kOpenProgram;
    } else if (auto why = trampolineRefused(opens)) {
        opensUnfollowed = *why;
        bpf_program__set_autoload(opens, false);
    }
    if (const int loaded = bpf_object__load(objects->object_); loaded != 0) {
        // Which program the kernel refused, and why, rather than the object.
        if (const auto refused = verifierRefusal(refusedPrograms(bpfobjects::pinnedProcessesObject())))
            return "cannot load the BPF programs: " + *refused;
        return failed("cannot load the BPF programs", loaded);
    }
    auto mapFd = [&](const char* name) { return bpf_object__find_map_fd_by_name(objects->object_, name); };
    auto& maps = objects->maps_;
    maps.programs = mapFd("programs");
    maps.places = mapFd("places");
    maps.processes = mapFd("processes");
    maps.active = mapFd("active");
    maps.owners = mapFd("owners");
    maps.released = mapFd("released");
    maps.answers = mapFd("answers");
    maps.overflows = mapFd("overflows");
    maps.config = mapFd("config");
    maps.failures = mapFd("failures");
    maps.bundles = mapFd("bundles");
    maps.users = mapFd("users");
    maps.forms = mapFd("forms");
    maps.settling = mapFd("settling");
    maps.settled = mapFd("settled");
    maps.unsettled = mapFd("unsettled");
    maps.opening = mapFd("opening");
    maps.decisions = mapFd("decisions");
    for (const int fd : {maps.programs, maps.places, maps.processes, maps.active, maps.owners,
                         maps.released, maps.answers, maps.overflows, maps.config, maps.failures,
                         maps.bundles, maps.users, maps.forms, maps.settling, maps.settled,
                         maps.unsettled, maps.opening, maps.decisions})
        if (fd < 0) return std::string("the BPF programs lack a map");
    if (auto* program = bpf_object__find_program_by_name(objects->object_, kOwnerProgram))
        objects->ownerProgram_ = bpf_program__fd(program);
    if (objects->ownerProgram_ < 0) return std::string("the BPF programs lack ") + kOwnerProgram;
    if (auto why = nameForms(maps.forms)) return "cannot name the command forms: " + *why;

    const auto netns = networkNamespaceCookie();
    if (!netns) return failed("cannot name the network namespace", errno);
    // The generation after the one of the run that pinned the maps (none: the first).
    const std::uint32_t zero = 0;
    Settings earlier{};
    if (bpf_map_lookup_elem(maps.config, &zero, &earlier) != 0) earlier = {};
    const std::uint32_t generation = earlier.generation >= BundleNumbers::kLargestIndex ? 1 : earlier.generation + 1;
    const Settings settings{*netns, tagMark, exemptMark, pinned::kLayout, generation};
    if (bpf_map_update_elem(maps.config, &zero, &settings, BPF_ANY) != 0) return failed("cannot configure", errno);

    for (const char* name : kProgramNames) {
        auto* program = bpf_object__find_program_by_name(objects->object_, name);
        auto* link = program ? bpf_program__attach(program) : nullptr;
        if (!link) return failed(std::string("cannot follow processes (") + name + ")", errno);
        objects->links_.push_back(link);
    }
    if (!opensUnfollowed) {
        objects->openLink_ = bpf_program__attach(opens);
        if (!objects->openLink_) opensUnfollowed = failed("cannot attach it", errno);
    }
    std::string reason;
    const UniqueFd cgroup = openCgroupRoot(reason);
    if (!cgroup) return reason.empty() ? std::string("no cgroup v2 hierarchy") : reason;
    for (const char* name : kSocketPrograms) {
        auto* program = bpf_object__find_program_by_name(objects->object_, name);
        auto* link = program ? bpf_program__attach_cgroup(program, cgroup.get()) : nullptr;
        if (!link) return failed(std::string("cannot watch sockets (") + name + ")", errno);
        objects->links_.push_back(link);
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
                if (const int error = bpf_link__pin(objects->links_[index++], path.c_str()); error != 0)
                    return failed(std::string("cannot pin ") + name, error);
            }
        }
        // An earlier run's, where this one has none, is not left to decide in its place.
        const std::string path = pinFolder + "/" + kLinkPrefix + kOpenProgram;
        ::unlink(path.c_str());
        if (objects->openLink_)
            if (const int error = bpf_link__pin(objects->openLink_, path.c_str()); error != 0)
                return failed(std::string("cannot pin ") + kOpenProgram, error);
    }
    objects->tagMark_ = tagMark;
    objects->exemptMark_ = exemptMark;
    objects->networkNamespace_ = *netns;
    objects->generation_ = generation;
    objects->replacedMaps_ = std::move(replaced);
    objects->opensUnfollowed_ = std::move(opensUnfollowed);
    return objects;
}

bool PinnedPrograms::pinnedIn(const std::string& pinFolder) {
    if (pinFolder.empty() || pinFolderProblem(pinFolder)) return false;
    for (const auto& names : {std::vector<const char*>(std::begin(kProgramNames), std::end(kProgramNames)),
                              std::vector<const char*>(std::begin(kSocketPrograms), std::end(kSocketPrograms))})
        for (const char* name : names)
            if (!pinnedLink(pinFolder + "/" + kLinkPrefix + name)) return false;
    return true;
}

bool PinnedPrograms::anyPinnedIn(const std::string& pinFolder) {
    if (pinFolder.empty() || pinFolderProblem(pinFolder)) return false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(pinFolder, error))
        if (entry.path().filename().string().starts_with(kLinkPrefix) && pinnedLink(entry.path().string())) return true;
    return false;
}

std::optional<std::string> PinnedPrograms::unpin(const std::string& pinFolder) {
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

UniqueFd PinnedPrograms::pinnedMap(const std::string& pinFolder, const std::string& name) {
    if (pinFolder.empty() || pinFolderProblem(pinFolder)) return {};
    const std::string path = pinFolder + "/" + name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) return {};
    UniqueFd map(bpf_obj_get(path.c_str()));
    if (!map || objectKind(map.get()) != "bpf-map") return {};
    return map;
}

}  // namespace vorlane::platform
