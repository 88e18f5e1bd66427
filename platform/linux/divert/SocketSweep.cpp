#include "platform/linux/divert/SocketSweep.h"

#include <bpf/bpf.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/support/LocalDestination.h"
#include "platform/linux/ProcessDescriptor.h"
#include "platform/linux/ProcessView.h"
#include "platform/linux/SocketAddress.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/divert/PinnedRecords.h"
#include "platform/linux/divert/PlaceAnswers.h"

namespace vorlane::platform {

namespace {

using OwnerRecord = pinned::owner_record;
using ProcessEntry = pinned::process_entry;
using UnsettledSocket = pinned::unsettled_socket;

constexpr std::uint16_t kNameLookupPort = 53;

}  // namespace

SocketSweep::SocketSweep(std::shared_ptr<const PinnedPrograms> programs, const ProcessTable& processes)
    : programs_(std::move(programs)), processes_(processes) {}

void SocketSweep::tagOlderSockets(std::int32_t pid, std::uint32_t app, std::uint32_t user, std::uint64_t start,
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

void SocketSweep::settleSocket(const UnsettledSocket& socket) {
    const auto pid = static_cast<std::int32_t>(socket.pid);
    // Still the user it was found sending as: a process placed for a user is pinned only while
    // it runs as that user.
    if (processes_.userID(pid) != std::optional(socket.user)) return;
    OwnerRecord owner{};
    owner.pid = socket.pid;
    owner.user = socket.user;
    ProcessEntry entry{};
    if (bpf_map_lookup_elem(programs_->maps().processes, &socket.pid, &entry) == 0) {
        if (entry.user != socket.user) return;
        owner.app = entry.app;
        owner.flags = entry.flags;
        owner.exec = entry.exec;
        owner.start = entry.start;
        std::memcpy(owner.name, entry.name, sizeof owner.name);
        owner.name[sizeof owner.name - 1] = 0;
        if (entry.flags & pinned::kUndecided) {
            // Answered meanwhile: by the answer, as the kernel programs take it.
            const bool stickyOnly = (entry.flags & pinned::kStickyOnly) != 0;
            if (const auto answer = PlaceAnswers::answerOf(*programs_, entry.exec, stickyOnly)) {
                if (!answer->app) return;
                owner.app = answer->app;
                owner.flags = answer->sticky ? static_cast<std::uint32_t>(pinned::kSticky) : 0u;
                owner.exec = 0;
            }
        } else {
            // A bundle no longer in force pins nothing new.
            std::uint8_t inForce = 0;
            if (bpf_map_lookup_elem(programs_->maps().active, &entry.app, &inForce) != 0) return;
        }
    } else {
        // No entry: the user's processes could not all be entered, and this one awaits a place,
        // as the sockets it makes do.
        if (!PlaceAnswers::held(*programs_, socket.user)) return;
        const auto start = processes_.startTime(pid);
        if (!start) return;
        // Not one that runs with more than its user's rights (a set-ID program).
        const auto view = ProcessView::open(pid);
        const auto status = view ? view->status() : std::nullopt;
        if (!status || status->start != *start || status->setID()) return;
        owner.flags = pinned::kUndecided;
        owner.start = *start * nanosecondsPerTick();
        const auto program = programNameOf(processes_.executablePath(pid, *start).value_or(""));
        std::memcpy(owner.name, program.data(), std::min(program.size(), sizeof owner.name - 1));
    }
    tagSockets(pid, owner, socket.cookie);
}

void SocketSweep::tagSockets(std::int32_t pid, const OwnerRecord& owner, std::optional<std::uint64_t> only) {
    const std::uint64_t start = owner.start;
    const auto sockets = processes_.sockets(pid);
    const std::uint32_t exempt = programs_->exemptMark();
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
        if (option(SOL_SOCKET, SO_NETNS_COOKIE) != std::optional(programs_->networkNamespace())) continue;
        // Unmarked, or with the exempt mark that the programs give a socket an unpinned process
        // bound to an interface and connected: the process holds it now, and it follows the
        // process's rule. A mark of the app's own is left alone.
        if (const auto mark = option(SOL_SOCKET, SO_MARK); !mark || (*mark != 0 && (exempt == 0 || *mark != exempt)))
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
        if (bpf_map_update_elem(programs_->maps().owners, &descriptor, &owner, BPF_ANY) != 0) continue;
        if (tcp && !connected) continue;
        const std::uint32_t mark = programs_->tagMark();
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

void SocketSweep::forgetEnded(std::uint32_t user, const std::set<std::int32_t>& running) {
    const std::lock_guard guard(sweptLock_);
    std::erase_if(swept_, [&](const auto& process) {
        return !running.contains(process.first) && processes_.userID(process.first) == std::optional(user);
    });
}

}  // namespace vorlane::platform
