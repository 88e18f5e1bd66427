#include "engine/traffic/LoopbackPeer.h"

#include <algorithm>
#include <unordered_set>

#include "engine/model/ApplicationRule.h"

namespace vorlane {
namespace {

bool holdsAny(const std::vector<platform::SocketDescriptor>& sockets, const std::vector<std::uint64_t>& inodes,
              int* fd = nullptr) {
    for (const auto& socket : sockets)
        if (std::find(inodes.begin(), inodes.end(), socket.inode) != inodes.end()) {
            if (fd) *fd = socket.fd;
            return true;
        }
    return false;
}

}  // namespace

double LoopbackPeer::steadyUptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

LoopbackPeer::LoopbackPeer(const platform::ProcessTable& table, Uptime uptime) : table_(table), uptime_(std::move(uptime)) {}

std::optional<bool> LoopbackPeer::hasSocket(std::int32_t pid, std::uint16_t localPort, std::uint16_t remotePort,
                                            const platform::ProcessTable& table) {
    const auto sockets = table.sockets(pid);
    if (!sockets) return std::nullopt;
    if (sockets->empty()) return false;
    return holdsAny(*sockets, table.tcpSocketInodes(localPort, remotePort));
}

std::vector<std::int32_t> LoopbackPeer::allPIDs(const platform::ProcessTable& table) { return table.allPIDs(); }

std::optional<std::string> LoopbackPeer::executablePath(std::int32_t pid, const platform::ProcessTable& table) {
    const auto path = table.executablePath(pid, std::nullopt);
    if (!path) return std::nullopt;
    return canonicalPath(*path);
}

// The kernel reports executables with links already resolved, so the canonical form of each
// distinct path is computed once.
std::optional<std::string> LoopbackPeer::canonicalExecutable(std::int32_t pid, std::string* raw) {
    auto path = table_.executablePath(pid, std::nullopt);
    if (!path) return std::nullopt;
    if (raw) *raw = *path;
    {
        std::lock_guard guard(lock_);
        if (const auto found = canonicalByExecutable_.find(*path); found != canonicalByExecutable_.end())
            return found->second;
    }
    std::string canonical = canonicalPath(*path);
    std::lock_guard guard(lock_);
    if (canonicalByExecutable_.size() >= kRememberedLimit) canonicalByExecutable_.clear();
    canonicalByExecutable_.emplace(std::move(*path), canonical);
    return canonical;
}

std::vector<std::int32_t> LoopbackPeer::computeCandidates(const CandidateTest& isCandidate) {
    std::vector<std::int32_t> pids;
    for (const auto pid : table_.allPIDs())
        if (const auto path = canonicalExecutable(pid); path && isCandidate(*path)) pids.push_back(pid);
    const double now = uptime_();
    std::lock_guard guard(lock_);
    known_ = Known{pids, now};
    return pids;
}

std::optional<LoopbackPeer::Holder> LoopbackPeer::holderOf(std::int32_t pid, const std::vector<std::uint64_t>& inodes) {
    const auto sockets = table_.sockets(pid);
    int fd = -1;
    if (!sockets || !holdsAny(*sockets, inodes, &fd)) return std::nullopt;
    std::string raw;
    auto path = canonicalExecutable(pid, &raw);
    if (!path) return std::nullopt;
    std::uint64_t inode = 0;
    for (const auto& socket : *sockets)
        if (socket.fd == fd) inode = socket.inode;
    remember(inode, pid, fd, raw, *path);
    return Holder{pid, std::move(*path)};
}

void LoopbackPeer::remember(std::uint64_t inode, std::int32_t pid, int fd, const std::string& executable,
                            const std::string& canonical) {
    std::lock_guard guard(lock_);
    if (remembered_.size() >= kRememberedLimit) remembered_.clear();
    remembered_.insert_or_assign(inode, Remembered{pid, fd, executable, canonical});

    auto same = std::find_if(recent_.begin(), recent_.end(), [&](const Recent& r) { return r.pid == pid && r.executable == executable; });
    if (same == recent_.end()) {
        if (recent_.size() >= kRecentProcesses) recent_.pop_back();
        same = recent_.insert(recent_.begin(), Recent{pid, executable, canonical, {}});
    } else {
        std::rotate(recent_.begin(), same, same + 1);
        same = recent_.begin();
    }
    auto& fds = same->fds;
    std::erase(fds, fd);
    if (fds.size() >= kRecentDescriptors) fds.pop_back();
    fds.insert(fds.begin(), fd);
}

std::optional<LoopbackPeer::Holder> LoopbackPeer::knownHolder(std::uint16_t localPort, std::uint16_t remotePort) {
    const auto inodes = table_.tcpSocketInodes(localPort, remotePort);
    if (inodes.empty()) return std::nullopt;
    return knownHolder(inodes);
}

std::optional<LoopbackPeer::Holder> LoopbackPeer::knownHolder(const std::vector<std::uint64_t>& inodes) {
    for (const auto inode : inodes) {
        std::optional<Remembered> remembered;
        {
            std::lock_guard guard(lock_);
            if (const auto found = remembered_.find(inode); found != remembered_.end()) remembered = found->second;
        }
        if (remembered && table_.holdsSocket(remembered->pid, remembered->fd, inode) &&
            table_.executablePath(remembered->pid, std::nullopt) == remembered->executable)
            return Holder{remembered->pid, remembered->canonical};
    }

    std::vector<Recent> recent;
    {
        std::lock_guard guard(lock_);
        recent = recent_;
    }
    for (const auto& process : recent)
        for (const int fd : process.fds)
            for (const auto inode : inodes) {
                if (!table_.holdsSocket(process.pid, fd, inode)) continue;
                // The descriptor is checked before the executable: a process that executed
                // another program since is not the one remembered.
                if (table_.executablePath(process.pid, std::nullopt) != process.executable) return std::nullopt;
                remember(inode, process.pid, fd, process.executable, process.canonical);
                return Holder{process.pid, process.canonical};
            }
    return std::nullopt;
}

std::optional<std::string> LoopbackPeer::owner(std::uint16_t localPort, std::uint16_t remotePort,
                                               const CandidateTest& isCandidate) {
    auto found = holder(localPort, remotePort, isCandidate);
    if (!found) return std::nullopt;
    return std::move(found->path);
}

std::optional<LoopbackPeer::Holder> LoopbackPeer::holder(std::uint16_t localPort, std::uint16_t remotePort,
                                                         const CandidateTest& isCandidate) {
    // Every process is matched against the same snapshot of the socket table. No socket with
    // these ports means no owner, without visiting a single process.
    const auto inodes = table_.tcpSocketInodes(localPort, remotePort);
    if (inodes.empty()) return std::nullopt;

    if (auto known = knownHolder(inodes)) return known;

    std::optional<std::vector<std::int32_t>> candidates;
    {
        const double now = uptime_();
        std::lock_guard guard(lock_);
        if (known_ && now - known_->at < candidateLifetime) candidates = known_->pids;
    }
    if (!candidates) candidates = computeCandidates(isCandidate);

    for (const auto pid : *candidates)
        if (auto found = holderOf(pid, inodes)) return found;

    const std::unordered_set<std::int32_t> searched(candidates->begin(), candidates->end());
    for (const auto pid : table_.allPIDs())
        if (!searched.contains(pid))
            if (auto found = holderOf(pid, inodes)) return found;

    // Processes that became candidates since the list was made (a freshly started app).
    for (const auto pid : computeCandidates(isCandidate))
        if (!searched.contains(pid))
            if (auto found = holderOf(pid, inodes)) return found;
    return std::nullopt;
}

}  // namespace vorlane
