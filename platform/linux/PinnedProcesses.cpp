#include "platform/linux/PinnedProcesses.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/mount.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "engine/support/LocalDestination.h"
#include "platform/PrivateFolder.h"
#include "platform/linux/BpfFileSystem.h"
#include "platform/linux/ExecutedFile.h"
#include "platform/linux/ProcessDescriptor.h"
#include "platform/linux/SocketAddress.h"
#include "platform/linux/UniqueFd.h"

namespace vorlane::platform {

// The compiled programs, embedded by the build (empty where it could not compile them).
namespace bpfobjects {
extern const unsigned char pinnedProcesses[];
extern const std::size_t pinnedProcessesSize;
}  // namespace bpfobjects

namespace {

// The layouts the programs share with this file (bpf/PinnedProcesses.bpf.c).
constexpr std::size_t kProgramNameSize = 48;
struct ProgramKey {
    std::uint64_t ino = 0;
    std::uint32_t dev = 0;
    std::uint32_t pad = 0;
};
struct ProcessEntry {
    std::uint32_t app = 0;
    std::uint32_t flags = 0;  // kRunsScript
    std::uint64_t start = 0;  // ns since boot
    char name[kProgramNameSize] = {};
};
struct OwnerRecord {
    std::uint32_t pid = 0;
    std::uint32_t app = 0;
    std::uint64_t start = 0;
    char name[kProgramNameSize] = {};
};
constexpr std::size_t kPathKeySize = 256;
struct PathKey {
    std::uint32_t prefixlen = 0;
    char data[kPathKeySize] = {};
};
constexpr std::size_t kBundlePathSize = 1024;
struct BundlePath {
    char path[kBundlePathSize] = {};
};
struct Settings {
    std::uint64_t netns = 0;
    std::uint32_t mark = 0;
    std::uint32_t exempt = 0;
    std::uint32_t layout = 0;
    std::uint32_t generation = 0;
};
enum FailureKind : std::uint32_t { kProcessNotEntered = 0, kSocketNotRecorded = 1 };
// A socket a pinned process holds but did not make under its rule, found sending around the
// divert.
struct UnsettledSocket {
    std::uint32_t pid = 0;
    std::uint32_t reserved = 0;
    std::uint64_t cookie = 0;
};
static_assert(sizeof(UnsettledSocket) == 16);
// A process that runs a script of a pinned bundle: it stays pinned across an exec of a program
// of no bundle (the script's own work).
constexpr std::uint32_t kRunsScript = 1;

// The meaning of what the maps hold, raised with any change that the maps' sizes alone would
// not show: pinned maps of another layout are replaced, never taken over.
constexpr std::uint32_t kLayout = 2;
// A bundle's number: the load's generation in the upper bits, the bundle's index (from 1) in
// the lower ones.
constexpr unsigned kIndexBits = 16;
constexpr std::uint32_t kLargestIndex = (1u << kIndexBits) - 1;
constexpr std::uint32_t generationOf(std::uint32_t id) { return id >> kIndexBits; }
constexpr std::uint32_t indexOf(std::uint32_t id) { return id & kLargestIndex; }

constexpr const char* kMapNames[] = {"programs", "processes", "active",  "owners",   "config",
                                     "failures", "paths",     "loaders", "bundles", "bindings", "held", "unsettled"};
constexpr const char* kProgramNames[] = {"pinned_exec", "pinned_fork", "pinned_exit"};
constexpr const char* kSocketPrograms[] = {"pinned_socket",   "bound_connect4",    "bound_connect6", "pinned_sendmsg4",
                                           "pinned_sendmsg6", "pinned_setsockopt", "pinned_listen",  "pinned_egress"};
constexpr const char* kCgroupMountPrefix = "/run/vorlane-cgroup.";
constexpr long kCgroup2FileSystem = 0x63677270;  // CGROUP2_SUPER_MAGIC
// How often a running process is looked at again when it changed while being entered.
constexpr int kConfirmations = 4;
constexpr std::uint16_t kNameLookupPort = 53;

// The kernel's own number of a file system (a superblock's s_dev) for a device that stat()
// reports in the C library's encoding.
std::uint32_t kernelDevice(dev_t device) {
    constexpr unsigned kMinorBits = 20;
    return (static_cast<std::uint32_t>(major(device)) << kMinorBits) | static_cast<std::uint32_t>(minor(device));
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

// libbpf's messages, gathered for the reason of a failed load instead of printed.
thread_local std::string* libbpfMessages = nullptr;
int gatherLibbpfMessage(enum libbpf_print_level level, const char* format, va_list arguments) {
    if (level == LIBBPF_DEBUG || !libbpfMessages) return 0;
    char line[512];
    const int n = std::vsnprintf(line, sizeof line, format, arguments);
    if (n > 0 && libbpfMessages->size() < 2048) libbpfMessages->append(line);
    return n;
}

std::string lastLine(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const auto newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Whether `path` is the bundle `bundle` or lies in it (both canonical).
bool liesIn(const std::string& path, const std::string& bundle) {
    return path == bundle || (path.size() > bundle.size() && path.compare(0, bundle.size(), bundle) == 0 &&
                              (bundle == "/" || path[bundle.size()] == '/'));
}

// The folders whose links a script is often run through (a link in a folder of programs to the
// script in its app's folder): the exec is given the link's path.
constexpr const char* kProgramFolders[] = {"/usr/local/bin", "/usr/local/sbin", "/usr/bin",  "/usr/sbin",
                                           "/usr/games",     "/usr/local/games", "/bin",     "/sbin"};

// The folders of programs and the users' own (~/.local/bin).
std::vector<std::string> linkFolders() {
    std::vector<std::string> folders(std::begin(kProgramFolders), std::end(kProgramFolders));
    glob_t homes{};
    int flags = GLOB_NOSORT;
    for (const char* pattern : {"/home/*/.local/bin", "/root/.local/bin"})
        if (::glob(pattern, flags, nullptr, &homes) == 0) flags |= GLOB_APPEND;
    for (std::size_t i = 0; i < homes.gl_pathc; ++i) folders.emplace_back(homes.gl_pathv[i]);
    ::globfree(&homes);
    return folders;
}

// The system's dynamic loaders (the ELF interpreters a program can be started through), as the
// files they are: the usual places of the C libraries' loaders, links followed.
std::vector<ProgramKey> dynamicLoaders() {
    std::vector<ProgramKey> keys;
    for (const char* pattern : {"/lib/ld-*.so*", "/lib64/ld-*.so*", "/lib32/ld-*.so*", "/libx32/ld-*.so*",
                                "/lib/*/ld-*.so*", "/usr/lib/ld-*.so*", "/usr/lib64/ld-*.so*", "/usr/lib32/ld-*.so*",
                                "/usr/lib/*/ld-*.so*"}) {
        glob_t found{};
        if (::glob(pattern, GLOB_NOSORT, nullptr, &found) == 0) {
            for (std::size_t i = 0; i < found.gl_pathc; ++i) {
                struct stat status {};
                if (::stat(found.gl_pathv[i], &status) != 0 || !S_ISREG(status.st_mode)) continue;
                const ProgramKey key{static_cast<std::uint64_t>(status.st_ino), kernelDevice(status.st_dev), 0};
                const bool seen = std::any_of(keys.begin(), keys.end(),
                                              [&](const ProgramKey& k) { return k.ino == key.ino && k.dev == key.dev; });
                if (!seen) keys.push_back(key);
            }
        }
        ::globfree(&found);
    }
    return keys;
}

// Why the maps pinned in `folder` cannot be taken over by `object` (opened, not loaded): one of
// another kind or size than this version declares, or a settings map of another layout; absent
// when each is of this version or missing, or cannot be looked at (the load then fails or
// takes them over, and nothing pinned is lost for a failure that has nothing to do with them).
std::optional<std::string> otherLayout(const std::string& folder, bpf_object* object) {
    for (const char* name : kMapNames) {
        const std::string path = folder + "/" + name;
        const UniqueFd pinned(bpf_obj_get(path.c_str()));
        if (!pinned) continue;
        bpf_map_info info{};
        std::uint32_t length = sizeof info;
        if (bpf_obj_get_info_by_fd(pinned.get(), &info, &length) != 0) continue;
        const auto* map = bpf_object__find_map_by_name(object, name);
        if (!map) continue;
        auto differs = [&](const char* what, std::uint64_t theirs, std::uint64_t ours) {
            return std::string(name) + ": " + what + " " + std::to_string(theirs) + ", here " + std::to_string(ours);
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
            Settings settings;
            const std::uint32_t zero = 0;
            if (bpf_map_lookup_elem(pinned.get(), &zero, &settings) == 0 && settings.layout != kLayout)
                return differs("layout", settings.layout, kLayout);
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
    int programs = -1, processes = -1, active = -1, owners = -1, config = -1, failures = -1, paths = -1, loaders = -1,
        bundles = -1;
    ring_buffer* unsettled = nullptr;
    std::vector<UnsettledSocket> found;  // what a read of `unsettled` gave

    ~Objects() {
        if (unsettled) ring_buffer__free(unsettled);
        for (auto* link : links) bpf_link__destroy(link);
        if (object) bpf_object__close(object);
    }

    static int take(void* context, void* data, std::size_t size) {
        if (size < sizeof(UnsettledSocket)) return 0;
        UnsettledSocket record;
        std::memcpy(&record, data, sizeof record);
        static_cast<Objects*>(context)->found.push_back(record);
        return 0;
    }
};

std::variant<std::unique_ptr<PinnedProcesses>, std::string> PinnedProcesses::load(std::uint32_t tagMark,
                                                                                 std::uint32_t exemptMark,
                                                                                 const ProcessTable& processes,
                                                                                 const std::string& pinFolder) {
    if (bpfobjects::pinnedProcessesSize == 0) return std::string("built without the BPF programs");
    std::string messages;
    libbpfMessages = &messages;
    libbpf_set_print(gatherLibbpfMessage);
    struct Restore {
        ~Restore() { libbpfMessages = nullptr; }
    } restore;
    auto failed = [&](const std::string& what, int error) -> std::string {
        std::string reason = what + ": " + std::strerror(error < 0 ? -error : error);
        if (const auto detail = lastLine(messages); !detail.empty()) reason += " (" + detail + ")";
        return reason;
    };

    if (!pinFolder.empty())
        if (auto why = preparePinFolder(pinFolder)) return *why;
    auto openObjects = [&]() -> std::unique_ptr<Objects> {
        auto opened = std::make_unique<Objects>();
        opened->object = bpf_object__open_mem(bpfobjects::pinnedProcesses, bpfobjects::pinnedProcessesSize, nullptr);
        if (!opened->object) return nullptr;
        // Maps pinned by an earlier run are taken over as they are; missing ones are pinned.
        for (const char* name : kMapNames)
            if (auto* map = bpf_object__find_map_by_name(opened->object, name); map && !pinFolder.empty())
                bpf_map__set_pin_path(map, (pinFolder + "/" + name).c_str());
        return opened;
    };
    auto objects = openObjects();
    if (!objects) return failed("cannot open the BPF programs", errno);
    // Maps of another layout (an earlier version's) go, and the programs start afresh; any
    // other failure leaves the pinned ones holding what they hold.
    std::optional<std::string> replaced;
    if (!pinFolder.empty()) replaced = otherLayout(pinFolder, objects->object);
    if (replaced)
        for (const char* name : kMapNames) ::unlink((pinFolder + "/" + name).c_str());
    if (const int loaded = bpf_object__load(objects->object); loaded != 0)
        return failed("cannot load the BPF programs", loaded);
    auto mapFd = [&](const char* name) { return bpf_object__find_map_fd_by_name(objects->object, name); };
    objects->programs = mapFd("programs");
    objects->processes = mapFd("processes");
    objects->active = mapFd("active");
    objects->owners = mapFd("owners");
    objects->config = mapFd("config");
    objects->failures = mapFd("failures");
    objects->paths = mapFd("paths");
    objects->loaders = mapFd("loaders");
    objects->bundles = mapFd("bundles");
    for (const int fd : {objects->programs, objects->processes, objects->active, objects->owners, objects->config,
                         objects->failures, objects->paths, objects->loaders, objects->bundles})
        if (fd < 0) return std::string("the BPF programs lack a map");
    objects->unsettled = ring_buffer__new(mapFd("unsettled"), &Objects::take, objects.get(), nullptr);
    if (!objects->unsettled) return failed("cannot read the kernel programs' sockets to settle", errno);

    const auto netns = networkNamespaceCookie();
    if (!netns) return failed("cannot name the network namespace", errno);
    // The generation after the one of the run that pinned the maps (none: the first).
    const std::uint32_t zero = 0;
    Settings earlier;
    if (bpf_map_lookup_elem(objects->config, &zero, &earlier) != 0) earlier = {};
    const std::uint32_t generation = earlier.generation >= kLargestIndex ? 1 : earlier.generation + 1;
    const Settings settings{*netns, tagMark, exemptMark, kLayout, generation};
    if (bpf_map_update_elem(objects->config, &zero, &settings, BPF_ANY) != 0) return failed("cannot configure", errno);

    for (const char* name : kProgramNames) {
        auto* program = bpf_object__find_program_by_name(objects->object, name);
        auto* link = program ? bpf_program__attach(program) : nullptr;
        if (!link) return failed(std::string("cannot follow processes (") + name + ")", errno);
        objects->links.push_back(link);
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
    }
    return std::unique_ptr<PinnedProcesses>(
        new PinnedProcesses(std::move(objects), processes, tagMark, exemptMark, *netns, generation, std::move(replaced)));
}

bool PinnedProcesses::pinnedIn(const std::string& pinFolder) {
    if (pinFolder.empty() || pinFolderProblem(pinFolder)) return false;
    for (const auto& names : {std::vector<const char*>(std::begin(kProgramNames), std::end(kProgramNames)),
                              std::vector<const char*>(std::begin(kSocketPrograms), std::end(kSocketPrograms))})
        for (const char* name : names)
            if (!pinnedLink(pinFolder + "/" + kLinkPrefix + name)) return false;
    return true;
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

PinnedProcesses::PinnedProcesses(std::unique_ptr<Objects> objects, const ProcessTable& processes, std::uint32_t tagMark,
                                 std::uint32_t exemptMark, std::uint64_t netns, std::uint32_t generation,
                                 std::optional<std::string> replaced)
    : objects_(std::move(objects)),
      processes_(processes),
      tagMark_(tagMark),
      exemptMark_(exemptMark),
      netns_(netns),
      generation_(generation),
      replaced_(std::move(replaced)) {}

PinnedProcesses::~PinnedProcesses() = default;

std::vector<std::pair<std::string, std::string>> PinnedProcesses::pin(const std::vector<std::string>& bundles) {
    const std::lock_guard guard(lock_);
    std::vector<std::pair<std::string, std::string>> unreadable;
    std::unordered_map<std::string, Pinned> next;
    for (const auto& bundle : bundles) {
        struct stat status {};
        if (bundle.empty() || bundle.front() != '/') {
            unreadable.emplace_back(bundle, "not an absolute path");
            continue;
        }
        if (::stat(bundle.c_str(), &status) != 0) {
            unreadable.emplace_back(bundle, std::strerror(errno));
            continue;
        }
        if (!ids_.contains(bundle) && bundles_.size() >= kLargestIndex) {
            unreadable.emplace_back(bundle, "too many bundles pinned since the daemon started");
            continue;
        }
        const auto index = static_cast<std::uint32_t>(bundles_.size() + 1);
        auto [found, added] = ids_.try_emplace(bundle, (generation_ << kIndexBits) | index);
        if (added) {
            bundles_.push_back(bundle);
            BundlePath named;
            if (bundle.size() < sizeof named.path) {
                std::memcpy(named.path, bundle.data(), bundle.size());
                bpf_map_update_elem(objects_->bundles, &found->second, &named, BPF_ANY);
            }
        }
        next[bundle] = Pinned{found->second, static_cast<std::uint64_t>(status.st_ino), kernelDevice(status.st_dev)};
    }
    // New bundles first, so that an exec from now on finds them; then the processes already
    // running; only then the dropped bundles go.
    const std::uint8_t yes = 1;
    for (const auto& [bundle, pinned] : next) {
        const ProgramKey key{pinned.ino, pinned.dev, 0};
        bpf_map_update_elem(objects_->programs, &key, &pinned.id, BPF_ANY);
        bpf_map_update_elem(objects_->active, &pinned.id, &yes, BPF_ANY);
    }
    refreshLoaders();
    refreshPaths(next);
    const auto previous = std::exchange(pinned_, std::move(next));
    enterRunningProcesses();
    for (const auto& [bundle, pinned] : previous) {
        const auto kept = pinned_.find(bundle);
        if (kept != pinned_.end() && kept->second.ino == pinned.ino && kept->second.dev == pinned.dev) continue;
        const ProgramKey key{pinned.ino, pinned.dev, 0};
        bpf_map_delete_elem(objects_->programs, &key);
        if (kept == pinned_.end()) bpf_map_delete_elem(objects_->active, &pinned.id);
    }
    if (!earlierDropped_) {
        earlierDropped_ = true;
        dropEarlierNumbering();
    }
    return unreadable;
}

namespace {

// The keys of a map, read before any is deleted (a deletion while walking can restart the walk).
template <typename Key>
std::vector<Key> keysOf(int map) {
    std::vector<Key> keys;
    Key key{};
    for (const Key* previous = nullptr; bpf_map_get_next_key(map, previous, &key) == 0; previous = &keys.back())
        keys.push_back(key);
    return keys;
}

}  // namespace

void PinnedProcesses::refreshLoaders() {
    // An update of the C library replaces its loader with a new file: the set is read again at
    // each pin, the old files dropped.
    const auto loaders = dynamicLoaders();
    const auto same = [](const ProgramKey& a, const ProgramKey& b) { return a.ino == b.ino && a.dev == b.dev; };
    const std::uint8_t yes = 1;
    for (const auto& old : keysOf<ProgramKey>(objects_->loaders))
        if (std::none_of(loaders.begin(), loaders.end(), [&](const ProgramKey& k) { return same(k, old); }))
            bpf_map_delete_elem(objects_->loaders, &old);
    for (const auto& loader : loaders) bpf_map_update_elem(objects_->loaders, &loader, &yes, BPF_ANY);
}

std::vector<std::pair<std::string, std::string>> PinnedProcesses::programLinks() {
    // A folder is read again only once it changed: links come and go with programs installed.
    std::vector<std::pair<std::string, std::string>> links;
    for (const auto& folder : linkFolders()) {
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0) continue;
        auto& scan = linkScans_[folder];
        const std::pair<std::int64_t, std::int64_t> changed{status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
        if (scan.first != changed) {
            scan = {changed, {}};
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
                if (!entry.is_symlink(error)) continue;
                const auto target = std::filesystem::canonical(entry.path(), error);
                if (!error) scan.second.emplace_back(entry.path().string(), target.string());
            }
        }
        links.insert(links.end(), scan.second.begin(), scan.second.end());
    }
    return links;
}

void PinnedProcesses::refreshPaths(const std::unordered_map<std::string, Pinned>& bundles) {
    // A folder's path ends in "/" and matches what lies in it; a program's in its zero byte and
    // matches it alone. The lookup compares whole paths as the exec was given them.
    const auto keyOf = [](const std::string& path, bool folder) -> std::optional<PathKey> {
        PathKey key;
        const std::size_t length = path.size() + 1;  // the "/" or the zero byte
        if (length > kPathKeySize) return std::nullopt;
        std::memcpy(key.data, path.data(), path.size());
        key.data[path.size()] = folder ? '/' : '\0';
        key.prefixlen = static_cast<std::uint32_t>(length * 8);
        return key;
    };
    std::vector<std::pair<PathKey, std::uint32_t>> entries;
    for (const auto& [bundle, pinned] : bundles) {
        std::error_code error;
        const bool folder = std::filesystem::is_directory(bundle, error);
        // The root folder is "/" whole: its key ends there.
        const std::string path = folder && bundle == "/" ? std::string() : bundle;
        if (const auto key = keyOf(path, folder)) entries.emplace_back(*key, pinned.id);
    }
    if (!bundles.empty())
        for (const auto& [link, target] : programLinks()) {
            std::optional<std::uint32_t> id;
            std::size_t longest = 0;
            for (const auto& [bundle, pinned] : bundles)
                if (liesIn(target, bundle) && bundle.size() >= longest) {
                    longest = bundle.size();
                    id = pinned.id;
                }
            if (const auto key = id ? keyOf(link, false) : std::nullopt) entries.emplace_back(*key, *id);
        }
    const auto same = [](const PathKey& a, const PathKey& b) {
        return a.prefixlen == b.prefixlen && std::memcmp(a.data, b.data, (a.prefixlen + 7) / 8) == 0;
    };
    for (const auto& old : keysOf<PathKey>(objects_->paths))
        if (std::none_of(entries.begin(), entries.end(), [&](const auto& entry) { return same(entry.first, old); }))
            bpf_map_delete_elem(objects_->paths, &old);
    for (const auto& [key, id] : entries) bpf_map_update_elem(objects_->paths, &key, &id, BPF_ANY);
}

void PinnedProcesses::dropEarlierNumbering() {
    // An exec from now on finds no earlier number; the earlier processes of a bundle pinned now
    // are entered under this load's number (a fork while that is done copies the earlier one:
    // looked again until none is left) before the earlier numbers stop being in force.
    for (const auto& key : keysOf<ProgramKey>(objects_->programs)) {
        std::uint32_t id = 0;
        if (bpf_map_lookup_elem(objects_->programs, &key, &id) == 0 && generationOf(id) != generation_)
            bpf_map_delete_elem(objects_->programs, &key);
    }
    for (int round = 0; round < kConfirmations; ++round)
        if (reenterEarlierEntries() == 0) break;
    for (const auto id : keysOf<std::uint32_t>(objects_->active))
        if (generationOf(id) != generation_) bpf_map_delete_elem(objects_->active, &id);
    reenterEarlierEntries();
    for (const auto id : keysOf<std::uint32_t>(objects_->bundles))
        if (generationOf(id) != generation_) bpf_map_delete_elem(objects_->bundles, &id);
}

std::size_t PinnedProcesses::reenterEarlierEntries() {
    const std::uint64_t perTick = nanosecondsPerTick();
    std::size_t entered = 0;
    for (const auto pid : keysOf<std::uint32_t>(objects_->processes)) {
        ProcessEntry entry;
        if (bpf_map_lookup_elem(objects_->processes, &pid, &entry) != 0 || generationOf(entry.app) == generation_) continue;
        const auto process = static_cast<std::int32_t>(pid);
        const auto start = processes_.startTime(process);
        // The bundle the earlier run entered it under, where that run named it (a process that
        // runs a script's work may run a program of no bundle); else the file its exec named.
        BundlePath named;
        std::optional<std::uint32_t> id;
        if (bpf_map_lookup_elem(objects_->bundles, &entry.app, &named) == 0) {
            const std::string bundle(named.path, strnlen(named.path, sizeof named.path));
            if (const auto now = pinned_.find(bundle); now != pinned_.end()) id = now->second.id;
        } else {
            const auto path = start ? processes_.executedPath(process, start) : std::nullopt;
            id = path ? idHolding(*path) : std::nullopt;
        }
        // The entry is still this process's (not one of an earlier process under its id).
        if (!id || entry.start / perTick != *start) {
            bpf_map_delete_elem(objects_->processes, &pid);
            continue;
        }
        entry.app = *id;
        bpf_map_update_elem(objects_->processes, &pid, &entry, BPF_EXIST);
        ++entered;
    }
    return entered;
}

std::optional<std::uint32_t> PinnedProcesses::idHolding(const std::string& path) const {
    std::optional<std::uint32_t> id;
    std::size_t longest = 0;
    for (const auto& [bundle, pinned] : pinned_) {
        if (liesIn(path, bundle) && bundle.size() >= longest) {
            longest = bundle.size();
            id = pinned.id;
        }
    }
    return id;
}

void PinnedProcesses::enterRunningProcesses() {
    if (pinned_.empty()) return;
    const std::uint64_t perTick = nanosecondsPerTick();
    const auto pids = processes_.allPIDs();
    const std::set<std::int32_t> running(pids.begin(), pids.end());
    std::erase_if(swept_, [&](const auto& process) { return !running.contains(process.first); });
    for (const auto pid : pids) {
        // What the entry was based on; looked at again after it is written, until the process
        // stands still (an exec or a new process under the id in between changes the answer).
        std::optional<std::pair<std::string, std::uint64_t>> seen;
        for (int round = 0; round < kConfirmations; ++round) {
            const auto start = processes_.startTime(pid);
            // The file the user chose: a script is pinned by the script, not by its interpreter.
            const auto path = start ? processes_.executedPath(pid, start) : std::nullopt;
            std::optional<std::pair<std::string, std::uint64_t>> now;
            if (start && path) now.emplace(*path, *start);
            if (round > 0 && now == seen) break;
            seen = now;
            const auto key = static_cast<std::uint32_t>(pid);
            const auto id = now ? idHolding(now->first) : std::nullopt;
            if (!id) {
                // Not pinned: an entry left here by an earlier round goes; one of the kernel's
                // own (a process started meanwhile) is never there for an unpinned program.
                if (round > 0) bpf_map_delete_elem(objects_->processes, &key);
                if (round == 0) break;
                continue;
            }
            ProcessEntry entry;
            entry.app = *id;
            entry.start = now->second * perTick;
            const auto program = processes_.executablePath(pid, now->second);
            if (program && *program != now->first && !ExecutedFile::isDynamicLoader(baseName(*program)))
                entry.flags = kRunsScript;
            const auto name = baseName(now->first);
            std::memcpy(entry.name, name.data(), std::min(name.size(), kProgramNameSize - 1));
            bpf_map_update_elem(objects_->processes, &key, &entry, BPF_ANY);
        }
        // Entered and standing still: its sockets from before are tagged as its new ones are.
        if (seen) {
            if (const auto id = idHolding(seen->first))
                tagOlderSockets(pid, *id, seen->second * perTick, baseName(seen->first));
        }
    }
}

void PinnedProcesses::tagOlderSockets(std::int32_t pid, std::uint32_t app, std::uint64_t start,
                                      const std::string& program, std::optional<std::uint64_t> only) {
    // Once per process: its sockets made after its entry are tagged by the kernel. One the
    // kernel hands over is settled whenever it does.
    if (!only && !swept_.insert({pid, start}).second) return;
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
    OwnerRecord owner;
    owner.pid = static_cast<std::uint32_t>(pid);
    owner.app = app;
    owner.start = start;
    std::memcpy(owner.name, program.data(), std::min(program.size(), kProgramNameSize - 1));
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
        // The record first: a packet the tag diverts finds its owner. A TCP socket that has not
        // connected yet only gets the record: it is tagged as it connects, whoever connects it.
        bpf_map_update_elem(objects_->owners, &socket.cookie, &owner, BPF_ANY);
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

UniqueFd PinnedProcesses::unsettledSockets() const {
    return UniqueFd(::fcntl(ring_buffer__epoll_fd(objects_->unsettled), F_DUPFD_CLOEXEC, 0));
}

void PinnedProcesses::settle() {
    const std::lock_guard guard(lock_);
    objects_->found.clear();
    ring_buffer__consume(objects_->unsettled);
    for (const auto& socket : objects_->found) {
        // The process as the kernel entered it: its bundle, its start, its program.
        ProcessEntry entry;
        if (bpf_map_lookup_elem(objects_->processes, &socket.pid, &entry) != 0) continue;
        tagOlderSockets(static_cast<std::int32_t>(socket.pid), entry.app, entry.start,
                        std::string(entry.name, strnlen(entry.name, sizeof entry.name)), socket.cookie);
    }
}

std::optional<SocketOwner> PinnedProcesses::owner(std::uint64_t cookie, bool forget) {
    OwnerRecord record;
    const int found = forget ? bpf_map_lookup_and_delete_elem(objects_->owners, &cookie, &record)
                             : bpf_map_lookup_elem(objects_->owners, &cookie, &record);
    if (found != 0) return std::nullopt;
    SocketOwner owner;
    owner.process = ProcessIdentity{static_cast<std::int32_t>(record.pid), record.start / nanosecondsPerTick()};
    owner.program.assign(record.name, strnlen(record.name, sizeof record.name));
    const std::lock_guard guard(lock_);
    // A record of a bundle number this object never gave (an earlier load's in the same pin
    // folder, which may have numbered other bundles) is still a pinned process's: its bundle
    // stays empty.
    const auto index = indexOf(record.app);
    if (generationOf(record.app) == generation_ && index != 0 && index <= bundles_.size())
        owner.bundle = bundles_[index - 1];
    return owner;
}

std::optional<std::string> PinnedProcesses::bundleHolding(const std::string& path) const {
    const std::lock_guard guard(lock_);
    const auto id = idHolding(path);
    if (!id) return std::nullopt;
    return bundles_[indexOf(*id) - 1];
}

namespace {

// The counts of a failures map, summed over the CPUs.
PinnedProcesses::Failures failuresIn(int map) {
    const int cpus = libbpf_num_possible_cpus();
    if (cpus <= 0 || map < 0) return {};
    auto sum = [&](std::uint32_t kind) {
        std::vector<std::uint64_t> counts(static_cast<std::size_t>(cpus));
        if (bpf_map_lookup_elem(map, &kind, counts.data()) != 0) return std::uint64_t{0};
        std::uint64_t total = 0;
        for (const auto count : counts) total += count;
        return total;
    };
    return {sum(kProcessNotEntered), sum(kSocketNotRecorded)};
}

}  // namespace

PinnedProcesses::Failures PinnedProcesses::failures() const { return failuresIn(objects_->failures); }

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
