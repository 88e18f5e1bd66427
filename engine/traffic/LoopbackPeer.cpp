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
std::string LoopbackPeer::canonical(const std::string& executable) {
    {
        std::lock_guard guard(lock_);
        if (const auto found = canonicalByExecutable_.find(executable); found != canonicalByExecutable_.end())
            return found->second;
    }
    std::string canonical = canonicalPath(executable);
    std::lock_guard guard(lock_);
    if (canonicalByExecutable_.size() >= kRememberedLimit) canonicalByExecutable_.clear();
    canonicalByExecutable_.emplace(executable, canonical);
    return canonical;
}

std::vector<std::int32_t> LoopbackPeer::computeCandidates(const CandidateTest& isCandidate) {
    // Only the order of the search: whoever is found is checked through a hold.
    std::vector<std::int32_t> pids;
    for (const auto pid : table_.allPIDs())
        if (const auto path = table_.executablePath(pid, std::nullopt); path && isCandidate(canonical(*path)))
            pids.push_back(pid);
    const double now = uptime_();
    std::lock_guard guard(lock_);
    known_ = Known{pids, now};
    return pids;
}

std::optional<LoopbackPeer::Holder> LoopbackPeer::holderOf(std::int32_t pid, const std::vector<std::uint64_t>& inodes) {
    std::shared_ptr<const platform::ProcessHold> hold = table_.hold(pid);
    if (!hold) return std::nullopt;
    const auto sockets = hold->sockets();
    int fd = -1;
    if (!sockets || !holdsAny(*sockets, inodes, &fd)) return std::nullopt;
    const auto executable = hold->executablePath();
    if (!executable) return std::nullopt;
    std::uint64_t inode = 0;
    for (const auto& socket : *sockets)
        if (socket.fd == fd) inode = socket.inode;
    std::string path = canonical(*executable);
    remember(inode, pid, fd, *executable, path, hold);
    return Holder{pid, std::move(path), std::move(hold)};
}

void LoopbackPeer::remember(std::optional<std::uint64_t> inode, std::int32_t pid, int fd, const std::string& executable,
                            const std::string& canonical, const std::shared_ptr<const platform::ProcessHold>& hold) {
    std::lock_guard guard(lock_);
    if (inode) {
        if (remembered_.size() >= kRememberedLimit) remembered_.clear();
        remembered_.insert_or_assign(*inode, Remembered{pid, fd, executable, canonical});
    }

    auto same = std::find_if(recent_.begin(), recent_.end(), [&](const Recent& r) { return r.hold == hold; });
    if (same == recent_.end()) {
        // A process that had the same id before is over, or ran another program.
        std::erase_if(recent_, [&](const Recent& r) { return r.pid == pid; });
        if (recent_.size() >= kRecentProcesses) recent_.pop_back();
        same = recent_.insert(recent_.begin(), Recent{pid, hold, executable, canonical, {}});
    } else {
        std::rotate(recent_.begin(), same, same + 1);
        same = recent_.begin();
    }
    auto& fds = same->fds;
    std::erase(fds, fd);
    if (fds.size() >= kRecentDescriptors) fds.pop_back();
    fds.insert(fds.begin(), fd);
}

std::optional<LoopbackPeer::Holder> LoopbackPeer::confirm(const std::shared_ptr<const platform::ProcessHold>& hold,
                                                          std::int32_t pid, int fd, std::uint64_t inode,
                                                          const std::string& executable, const std::string& canonical) {
    // The descriptor is checked before the executable: a process that executed another program
    // since, the socket still open, is not the one remembered.
    if (hold->socketAt(fd) != inode || hold->executablePath() != executable) return std::nullopt;
    remember(inode, pid, fd, executable, canonical, hold);
    return Holder{pid, canonical, hold};
}

std::optional<LoopbackPeer::Holder> LoopbackPeer::knownHolder(std::uint16_t localPort, std::uint16_t remotePort) {
    // The likely descriptors of recent holders are looked at directly where their holds can:
    // the socket itself tells its ports, and the socket table is not asked. When every one
    // could be looked at and none is the socket, it is not known.
    std::vector<Recent> recent;
    {
        std::lock_guard guard(lock_);
        recent = recent_;
    }
    bool looked = !recent.empty();
    for (const auto& process : recent) {
        for (const int fd : process.fds) {
            const auto look = process.hold->loopbackPortsAt(fd);
            if (!look.looked) {
                looked = false;
                break;
            }
            if (look.ports != platform::LoopbackPorts{localPort, remotePort}) continue;
            // The descriptor is checked before the executable: a process that executed another
            // program since, the socket still open, is not the one remembered.
            if (process.hold->executablePath() != process.executable) return std::nullopt;
            remember(std::nullopt, process.pid, fd, process.executable, process.canonical, process.hold);
            return Holder{process.pid, process.canonical, process.hold};
        }
        if (!looked) break;
    }
    if (looked) return std::nullopt;

    const auto inodes = table_.tcpSocketInodes(localPort, remotePort);
    if (inodes.empty()) return std::nullopt;
    return knownHolder(inodes);
}

std::optional<LoopbackPeer::Holder> LoopbackPeer::knownHolder(const std::vector<std::uint64_t>& inodes) {
    std::vector<Recent> recent;
    {
        std::lock_guard guard(lock_);
        recent = recent_;
    }
    for (const auto inode : inodes) {
        std::optional<Remembered> remembered;
        {
            std::lock_guard guard(lock_);
            if (const auto found = remembered_.find(inode); found != remembered_.end()) remembered = found->second;
        }
        if (!remembered) continue;
        // Asked through the recent process with that id, then (it may have ended, its id gone
        // to another) through a hold on whichever process has the id now.
        const auto same = std::find_if(recent.begin(), recent.end(), [&](const Recent& r) { return r.pid == remembered->pid; });
        if (same != recent.end())
            if (auto found = confirm(same->hold, remembered->pid, remembered->fd, inode, remembered->executable,
                                     remembered->canonical))
                return found;
        if (const std::shared_ptr<const platform::ProcessHold> fresh = table_.hold(remembered->pid))
            if (auto found = confirm(fresh, remembered->pid, remembered->fd, inode, remembered->executable, remembered->canonical))
                return found;
    }

    for (const auto& process : recent)
        for (const int fd : process.fds)
            for (const auto inode : inodes) {
                if (process.hold->socketAt(fd) != inode) continue;
                return confirm(process.hold, process.pid, fd, inode, process.executable, process.canonical);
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
