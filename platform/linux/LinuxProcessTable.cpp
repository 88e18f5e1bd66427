#include "platform/linux/LinuxProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/linux/ExecutedFile.h"
#include "platform/linux/ProcessDescriptor.h"
#include "platform/linux/ProcessView.h"
#include "platform/linux/SocketDiagnostics.h"
#include "platform/linux/UniqueFd.h"

namespace vorlane::platform {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr std::string_view kSocketLinkPrefix = "socket:[";
constexpr int kStartTimeField = 22;  // of /proc/PID/stat, counted from 1

// An open folder listing, closed when it goes out of scope.
struct CloseFolder {
    void operator()(DIR* folder) const { closedir(folder); }
};
using FolderListing = std::unique_ptr<DIR, CloseFolder>;

template <class Number>
std::optional<Number> parseNumber(std::string_view text, int base = 10) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> readLinkAt(int dirfd, const char* name) {
    char buffer[4096];
    const ssize_t n = readlinkat(dirfd, name, buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::uint64_t> socketInode(std::string_view link) {
    if (!link.starts_with(kSocketLinkPrefix) || !link.ends_with(']')) return std::nullopt;
    link.remove_prefix(kSocketLinkPrefix.size());
    link.remove_suffix(1);
    return parseNumber<std::uint64_t>(link);
}

UniqueFd openProcessFolder(std::int32_t pid) {
    if (pid <= 0) return UniqueFd(-1);
    const std::string path = "/proc/" + std::to_string(pid);
    return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The stat file read through the process's own /proc folder.
std::optional<LinuxProcessTable::StatFields> readStat(int processFolder) {
    UniqueFd stat(openat(processFolder, "stat", O_RDONLY | O_CLOEXEC));
    if (!stat) return std::nullopt;
    char buffer[1024];
    const ssize_t n = read(stat.get(), buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    return LinuxProcessTable::parseStat(std::string_view(buffer, static_cast<std::size_t>(n)));
}

std::optional<std::uint64_t> readStartTime(int processFolder) {
    const auto fields = readStat(processFolder);
    if (!fields) return std::nullopt;
    return fields->startTime;
}

// The socket descriptors listed in a process's "fd" folder, read through the process's own
// folder. The listing is read with getdents64 itself: a directory stream would cost three
// more calls per listing (a status and two descriptor flag calls).
std::optional<std::vector<SocketDescriptor>> listSockets(int processFolder) {
    const UniqueFd folder(openat(processFolder, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::nullopt;
    std::vector<SocketDescriptor> sockets;
    alignas(dirent64) char buffer[16384];
    for (;;) {
        const ssize_t n = getdents64(folder.get(), buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const auto fd = parseNumber<int>(entry->d_name);
            if (!fd) continue;
            const auto link = readLinkAt(folder.get(), entry->d_name);
            if (!link) continue;
            if (const auto inode = socketInode(*link)) sockets.push_back({*fd, *inode});
        }
    }
    return sockets;
}

// The path the kernel gives for a process's "exe" link, without the mark of a replaced file.
std::optional<std::string> executableAt(int folder, const char* link = "exe") {
    auto path = readLinkAt(folder, link);
    if (!path || !path->starts_with('/')) return std::nullopt;
    if (path->ends_with(kDeletedSuffix)) path->resize(path->size() - kDeletedSuffix.size());
    return path;
}

// How often, and how far apart, a process met inside an exec is read again.
constexpr int kExecReads = 100;
constexpr auto kExecPause = std::chrono::microseconds(100);

// A process's program and the file its exec named (ExecutedFile.h; the program itself where the
// exec named nothing else), by their paths as the process sees them, read as of one exec. A
// process caught inside an exec already shows its new program, but not yet that program's
// arguments nor the name its exec was given: read then, a script's interpreter would pass for
// the file the user chose. Such a read, and one across an exec (one program before, another
// after), is made again once the exec is through: microseconds, or at most about ten
// milliseconds for a process held up inside one, which is then read as it is. A process whose
// folder can be read but not its names (another user's) is its program, read through `folder`.
struct Executed {
    std::string program;
    std::string file;
};
std::optional<Executed> readExecuted(std::int32_t pid, int folder) {
    const auto view = ProcessView::open(pid);
    if (!view) {
        auto program = executableAt(folder);
        if (!program) return std::nullopt;
        return Executed{*program, *program};
    }
    for (int read = 1;; ++read) {
        const auto key = view->executable();
        auto program = view->executablePath();
        if (!key || !program) return std::nullopt;
        // Laid out before the reads, and the same program after them: the reads are of one exec.
        const bool laidOut = !view->execUnderWay();
        auto named = ExecutedFile::of(*view, *program, *key);
        const bool oneExec = laidOut && view->executable() == key && (named || !view->execUnderWay());
        if (oneExec || read == kExecReads) {
            std::string file = named ? std::move(named->file.path) : *program;
            return Executed{std::move(*program), std::move(file)};
        }
        std::this_thread::sleep_for(kExecPause);
    }
}

std::optional<std::uint32_t> readUserID(int statusFile) {
    char buffer[4096];
    const ssize_t n = pread(statusFile, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    return LinuxProcessTable::parseRealUserID(std::string_view(buffer, static_cast<std::size_t>(n)));
}

// A process pinned by an open handle on its /proc folder: once the process has ended, reads
// through the handle fail, also when its id has gone to another process. Its user is asked
// through a process descriptor (one call, no text to make and parse), opened when first
// needed; where the kernel cannot tell a user that way, through the status file, opened through
// the folder and read again from its start for each question (the kernel writes it anew for
// every read, after an exec too). A descriptor of the process is looked at through a copy taken
// with the process descriptor: what socket it is comes from the socket itself, without the
// kernel's socket table.
class FolderHold final : public ProcessHold {
public:
    FolderHold(std::int32_t pid, UniqueFd folder) : pid_(pid), folder_(std::move(folder)) {}
    ~FolderHold() override {
        for (const auto* slot : {&descriptor_, &status_})
            if (const int fd = slot->load(); fd >= 0) close(fd);
    }

    std::optional<std::uint64_t> startTime() const override { return readStartTime(folder_.get()); }
    std::optional<std::vector<SocketDescriptor>> sockets() const override { return listSockets(folder_.get()); }
    std::optional<std::uint64_t> socketAt(int fd) const override {
        if (fd < 0) return std::nullopt;
        const std::string name = "fd/" + std::to_string(fd);
        const auto link = readLinkAt(folder_.get(), name.c_str());
        return link ? socketInode(*link) : std::nullopt;
    }
    std::optional<std::string> executablePath() const override { return executableAt(folder_.get()); }
    std::optional<std::uint32_t> userID() const override {
        if (const int descriptor = descriptorsTellUsers.load(std::memory_order_relaxed) ? processDescriptor() : -1;
            descriptor >= 0) {
            const auto answer = pidfd::realUser(descriptor);
            if (answer.supported) return answer.user;
            descriptorsTellUsers.store(false, std::memory_order_relaxed);
        }
        int status = status_.load(std::memory_order_acquire);
        if (status < 0) {
            const int opened = openat(folder_.get(), "status", O_RDONLY | O_CLOEXEC);
            if (opened < 0) return std::nullopt;
            status = install(status_, opened);
        }
        return readUserID(status);
    }

    SocketLook loopbackPortsAt(int fd) const override {
        if (fd < 0) return {true, std::nullopt};
        if (!lendsSockets_.load(std::memory_order_relaxed)) return {};
        const int descriptor = processDescriptor();
        if (descriptor < 0) return {};
        const auto look = pidfd::loopbackPortsAt(descriptor, fd);
        if (!look.looked) lendsSockets_.store(false, std::memory_order_relaxed);
        return look;
    }

private:
    // Whether this kernel gives process descriptors, and a process's user through one; each
    // false after the first refusal, for every hold.
    static inline std::atomic<bool> descriptorsOpen{true};
    static inline std::atomic<bool> descriptorsTellUsers{true};

    // Puts `opened` in `slot` unless another thread put one there first; the one kept.
    static int install(std::atomic<int>& slot, int opened) {
        int expected = -1;
        if (slot.compare_exchange_strong(expected, opened, std::memory_order_acq_rel)) return opened;
        close(opened);
        return expected;
    }

    // The process's descriptor, opened by id: it is this process's only if the process is
    // still there once it is open, for until then its id could not go to another.
    int processDescriptor() const {
        const int held = descriptor_.load(std::memory_order_acquire);
        if (held >= 0 || !descriptorsOpen.load(std::memory_order_relaxed)) return held;
        UniqueFd opened = pidfd::open(pid_);
        if (!opened && errno == ENOSYS) descriptorsOpen.store(false, std::memory_order_relaxed);
        if (!opened || !readStartTime(folder_.get())) return -1;  // ended
        return install(descriptor_, opened.release());
    }

    const std::int32_t pid_;
    const UniqueFd folder_;
    mutable std::atomic<int> descriptor_{-1};
    mutable std::atomic<int> status_{-1};
    // Whether copies of this process's descriptors are given to this program (it may not trace
    // every process).
    mutable std::atomic<bool> lendsSockets_{true};
};

void scanProcNet(const char* path, std::uint16_t localPort, std::uint16_t remotePort, std::vector<std::uint64_t>& inodes) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        std::string_view rest = line;
        std::string_view fields[10];
        std::size_t count = 0;
        while (count < 10) {
            const auto start = rest.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            const auto end = std::min(rest.find(' '), rest.size());
            fields[count++] = rest.substr(0, end);
            rest.remove_prefix(end);
        }
        if (count < 10) continue;
        auto port = [](std::string_view endpoint) {
            const auto colon = endpoint.rfind(':');
            return colon == std::string_view::npos ? std::nullopt
                                                   : parseNumber<std::uint16_t>(endpoint.substr(colon + 1), 16);
        };
        if (port(fields[1]) != localPort || port(fields[2]) != remotePort) continue;
        if (const auto inode = parseNumber<std::uint64_t>(fields[9]); inode && *inode != 0) inodes.push_back(*inode);
    }
}

}  // namespace

const ProcessTable& ProcessTable::system() {
    static const LinuxProcessTable table;
    return table;
}

std::vector<std::int32_t> LinuxProcessTable::allPIDs() const {
    std::vector<std::int32_t> pids;
    const FolderListing folder(opendir("/proc"));
    if (!folder) return pids;
    while (const dirent* entry = readdir(folder.get())) {
        if (const auto pid = parseNumber<std::int32_t>(entry->d_name); pid && *pid > 0) pids.push_back(*pid);
    }
    return pids;
}

std::optional<std::uint64_t> LinuxProcessTable::startTime(std::int32_t pid) const {
    const UniqueFd folder = openProcessFolder(pid);
    if (!folder) return std::nullopt;
    return readStartTime(folder.get());
}

std::optional<std::string> LinuxProcessTable::executablePath(std::int32_t pid, std::optional<std::uint64_t> expectedStart) const {
    // With a start time, everything is read through one handle on the process's folder: if the
    // process exits and its id goes to another, the handle stops answering instead of
    // describing the newcomer. Without one, a single read needs no handle.
    if (expectedStart) {
        const UniqueFd folder = openProcessFolder(pid);
        if (!folder || readStartTime(folder.get()) != expectedStart) return std::nullopt;
        return executableAt(folder.get());
    }
    if (pid <= 0) return std::nullopt;
    return executableAt(AT_FDCWD, ("/proc/" + std::to_string(pid) + "/exe").c_str());
}

std::optional<std::string> LinuxProcessTable::executedPath(std::int32_t pid, std::optional<std::uint64_t> expectedStart) const {
    const UniqueFd folder = openProcessFolder(pid);
    if (!folder || (expectedStart && readStartTime(folder.get()) != expectedStart)) return std::nullopt;
    auto executed = readExecuted(pid, folder.get());
    // Read through the folder of the process that had the id when it was opened.
    if (!executed || (expectedStart && readStartTime(folder.get()) != expectedStart)) return std::nullopt;
    return std::move(executed->file);
}

std::optional<std::uint32_t> LinuxProcessTable::userID(std::int32_t pid) const {
    const UniqueFd folder = openProcessFolder(pid);
    if (!folder) return std::nullopt;
    const UniqueFd status(openat(folder.get(), "status", O_RDONLY | O_CLOEXEC));
    if (!status) return std::nullopt;
    return readUserID(status.get());
}

std::optional<LinuxProcessTable::StatFields> LinuxProcessTable::parseStat(std::string_view text) {
    // The command name (field 2) may hold spaces and parentheses, so counting starts after its
    // last ")": field 3 is the state, 4 the parent, 22 the start time.
    constexpr int kStateField = 3;
    constexpr int kParentField = 4;
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    StatFields fields;
    fields.name = std::string(text.substr(open + 1, close - open - 1));
    text.remove_prefix(close + 1);
    int field = 2;
    while (!text.empty()) {
        const auto start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const auto end = std::min(text.find_first_of(" \n"), text.size());
        const auto value = text.substr(0, end);
        switch (++field) {
            case kStateField:
                if (value.size() != 1) return std::nullopt;
                fields.state = value.front();
                break;
            case kParentField: {
                const auto parent = parseNumber<std::int32_t>(value);
                if (!parent) return std::nullopt;
                fields.parent = *parent;
                break;
            }
            case kStartTimeField: {
                const auto startTime = parseNumber<std::uint64_t>(value);
                if (!startTime) return std::nullopt;
                fields.startTime = *startTime;
                return fields;
            }
            default: break;
        }
        text.remove_prefix(end);
    }
    return std::nullopt;
}

std::optional<ProcessDescription> LinuxProcessTable::describe(std::int32_t pid) const {
    const UniqueFd folder = openProcessFolder(pid);
    if (!folder) return std::nullopt;
    const auto fields = readStat(folder.get());
    if (!fields) return std::nullopt;
    auto executed = readExecuted(pid, folder.get());
    if (!executed) return std::nullopt;
    ProcessDescription out{pid,         fields->parent,         fields->state,           fields->startTime,
                           std::nullopt, std::move(executed->program), std::move(executed->file)};
    if (const UniqueFd status(openat(folder.get(), "status", O_RDONLY | O_CLOEXEC)); status) {
        out.userID = readUserID(status.get());
    }
    // Read through the folder of the process that had the id when it was opened: a reader
    // that raced its exit has its answers from that process or none.
    if (readStartTime(folder.get()) != fields->startTime) return std::nullopt;
    return out;
}

std::optional<std::uint32_t> LinuxProcessTable::parseRealUserID(std::string_view status) {
    // "Uid:" followed by the real, effective, saved and file-system user ids, tab-separated.
    constexpr std::string_view kKey = "\nUid:";
    const auto at = status.find(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = status.substr(at + kKey.size());
    const auto start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    return parseNumber<std::uint32_t>(rest.substr(0, rest.find_first_of(" \t\n")));
}

std::optional<std::vector<SocketDescriptor>> LinuxProcessTable::sockets(std::int32_t pid) const {
    const UniqueFd folder = openProcessFolder(pid);
    if (!folder) return std::nullopt;
    return listSockets(folder.get());
}

std::unique_ptr<ProcessHold> LinuxProcessTable::hold(std::int32_t pid) const {
    UniqueFd folder = openProcessFolder(pid);
    if (!folder) return nullptr;
    return std::make_unique<FolderHold>(pid, std::move(folder));
}

bool LinuxProcessTable::holdsSocket(std::int32_t pid, int fd, std::uint64_t inode) const {
    if (pid <= 0 || fd < 0) return false;
    const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const auto link = readLinkAt(AT_FDCWD, path.c_str());
    return link && socketInode(*link) == inode;
}

std::vector<std::uint64_t> LinuxProcessTable::tcpSocketInodes(std::uint16_t localPort, std::uint16_t remotePort) const {
    // Walking the kernel's whole connection table costs milliseconds on a large machine, so
    // the usual loopback pairs are looked up directly first.
    if (auto inodes = loopbackTCPSocketInodes(localPort, remotePort); inodes && !inodes->empty()) return std::move(*inodes);
    if (auto inodes = tcpSocketInodesByNetlink(localPort, remotePort)) return std::move(*inodes);
    return tcpSocketInodesFromProcNet(localPort, remotePort);
}

std::optional<std::uint64_t> LinuxProcessTable::network() const { return pidfd::currentNetwork(); }

std::optional<std::vector<std::uint64_t>> LinuxProcessTable::tcpSocketInodesByNetlink(std::uint16_t localPort,
                                                                                       std::uint16_t remotePort) {
    return sockdiag::inodesByPorts(localPort, remotePort);
}

std::optional<std::vector<std::uint64_t>> LinuxProcessTable::loopbackTCPSocketInodes(std::uint16_t localPort,
                                                                                      std::uint16_t remotePort) {
    return sockdiag::loopbackInodes(localPort, remotePort);
}

std::vector<std::uint64_t> LinuxProcessTable::tcpSocketInodesFromProcNet(std::uint16_t localPort, std::uint16_t remotePort) {
    std::vector<std::uint64_t> inodes;
    scanProcNet("/proc/net/tcp", localPort, remotePort, inodes);
    scanProcNet("/proc/net/tcp6", localPort, remotePort, inodes);
    return inodes;
}

}  // namespace vorlane::platform
