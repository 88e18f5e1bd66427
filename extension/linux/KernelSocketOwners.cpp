#include "extension/linux/KernelSocketOwners.h"

#include "platform/linux/SocketDiagnostics.h"
#include "platform/linux/divert/PinnedProcesses.h"

namespace vorlane {
namespace {

const sockaddr* address(const sockaddr_storage& storage) { return reinterpret_cast<const sockaddr*>(&storage); }

// What the rules see of the kernel's record: the program's own path where the bundle is the
// program; within a bundle folder, a path there by the program's name (the rules see the same
// bundle either way).
SocketOwner recordedOwner(const platform::SocketOwner& record) {
    SocketOwner owner;
    owner.process = record.process;
    owner.userID = record.user;
    const bool folder = !record.program.empty() && record.bundle.substr(record.bundle.rfind('/') + 1) != record.program;
    owner.path = folder ? (record.bundle == "/" ? "" : record.bundle) + "/" + record.program : record.bundle;
    owner.program = record.program.empty() ? owner.path.substr(owner.path.rfind('/') + 1) : record.program;
    return owner;
}

}  // namespace

KernelSocketOwners::KernelSocketOwners(const platform::ProcessTable& processes) : processes_(processes) {}

KernelSocketOwners::~KernelSocketOwners() = default;

void KernelSocketOwners::useRecords(std::shared_ptr<platform::PinnedProcesses> records) {
    const std::lock_guard guard(lock_);
    records_ = std::move(records);
}

std::shared_ptr<platform::PinnedProcesses> KernelSocketOwners::records() const {
    const std::lock_guard guard(lock_);
    return records_;
}

std::unique_ptr<platform::sockdiag::FlowInodes> KernelSocketOwners::takeSocket() {
    {
        const std::lock_guard guard(lock_);
        if (!sockets_.empty()) {
            auto socket = std::move(sockets_.back());
            sockets_.pop_back();
            return socket;
        }
    }
    return std::make_unique<platform::sockdiag::FlowInodes>();
}

void KernelSocketOwners::keepSocket(std::unique_ptr<platform::sockdiag::FlowInodes> socket) {
    const std::lock_guard guard(lock_);
    if (sockets_.size() < kKeptSockets) sockets_.push_back(std::move(socket));
}

SocketOwnerLookup::Look KernelSocketOwners::look(const SocketEnds& ends) {
    const auto records = this->records();
    // Without records, a loopback connection of a browser seen before is told by the socket at
    // its likely descriptor, without a question to the kernel's table. With them, the record
    // is asked whoever holds the socket now.
    if (!records)
        if (auto owner = processes_.lookLoopback(ends)) return Look::of(std::move(*owner));
    auto diagnostics = takeSocket();
    const auto found = diagnostics->socket(ends.protocol, address(ends.own), address(ends.peer));
    keepSocket(std::move(diagnostics));
    if (!found) {
        // A loopback client may have bound another loopback address; the socket table knows it
        // by its ports.
        if (ends.protocol == IPPROTO_TCP && ends.isLoopback()) return processes_.look(ends);
        return Look::unknown();
    }
    // The user the kernel names for the socket (its maker's) goes with every answer that found it
    // and did not tell a holder's own.
    const auto withUser = [&found](Look look) {
        if (look.outcome != Look::Outcome::unknown && !look.owner.userID) look.owner.userID = found->uid;
        return look;
    };
    if (records) {
        const auto record =
            records->flowRecord(ends.protocol, address(ends.own), address(ends.peer), found->cookie, found->mark);
        switch (record.kind) {
        case platform::PinnedProcesses::FlowRecord::Kind::none:
            return withUser({Look::Outcome::unrecorded, {}, found->inode.value_or(0)});
        case platform::PinnedProcesses::FlowRecord::Kind::unknown:
            // Tagged without a record, or gone with it: it may be a pinned app's.
            return Look::unknown();
        case platform::PinnedProcesses::FlowRecord::Kind::owner:
            break;
        }
        // Made by a process the kernel could not place at its exec: placed from the answer the
        // daemon gave already, else on the blocking pool (search()).
        const auto placed = records->placed(record.owner, false);
        if (placed && placed->kind == platform::SocketOwner::Kind::undecided) {
            const std::lock_guard guard(lock_);
            const std::uint64_t key = kUndecidedKey | nextUndecided_++;
            if (undecided_.size() >= kUndecidedKept) undecided_.erase(undecided_.begin());
            undecided_[key] = Undecided{*placed, found->inode.value_or(0)};
            return withUser({Look::Outcome::search, {}, key});
        }
        return withUser(lookOf(*placed, found->inode, ends.user));
    }
    if (!found->inode) return Look::unknown();  // no process holds it any more
    return withUser(processes_.lookInode(*found->inode, ends.user));
}

SocketOwnerLookup::Look KernelSocketOwners::lookOf(const platform::SocketOwner& record, std::optional<std::uint64_t> inode,
                                                   bool user) {
    switch (record.kind) {
    case platform::SocketOwner::Kind::none:
        // Placed: no pinned app's. Its flow is the machine's own.
        return {Look::Outcome::unrecorded, {}, inode.value_or(0)};
    case platform::SocketOwner::Kind::earlier:
    case platform::SocketOwner::Kind::undecided:
        // A pinned process made it, but the record's bundle is not known here (it was recorded
        // under an earlier run, whose numbers may now be another bundle's): never "no pinned
        // app's", which would leave it to the system; its holder is asked instead, and none is
        // "unknown".
        if (!inode) return Look::unknown();
        return processes_.lookInode(*inode, user);
    case platform::SocketOwner::Kind::pinned:
        break;
    }
    // Its user is the one it ran as when the kernel pinned it: the user whose bundle it is.
    return Look::of(recordedOwner(record));
}

std::optional<SocketOwner> KernelSocketOwners::search(std::uint64_t socket, bool user) {
    if (!(socket & kUndecidedKey)) return processes_.search(socket, user);
    std::optional<Undecided> undecided;
    {
        const std::lock_guard guard(lock_);
        if (const auto found = undecided_.find(socket); found != undecided_.end()) {
            undecided = found->second;
            undecided_.erase(found);
        }
    }
    const auto records = this->records();
    if (!undecided || !records) return std::nullopt;
    // Placed now if need be, on its user's worker; one that cannot be told is unknown.
    const auto placed = records->placed(undecided->record, true);
    if (!placed || placed->kind == platform::SocketOwner::Kind::undecided) return std::nullopt;
    const auto look = lookOf(*placed, undecided->inode ? std::optional(undecided->inode) : std::nullopt, user);
    switch (look.outcome) {
    case Look::Outcome::owner:
        return look.owner;
    case Look::Outcome::unrecorded: {
        // No pinned app's: an owner without a path, which no rule names.
        SocketOwner none;
        none.process = placed->process;
        if (user) none.userID = placed->user;
        return none;
    }
    case Look::Outcome::search:
        return processes_.search(look.socket, user);
    case Look::Outcome::unknown:
        break;
    }
    return std::nullopt;
}

}  // namespace vorlane
