#pragma once
// The owner of a socket as the kernel programs recorded it (PinnedProcesses::flowRecord() and
// owner()): the socket behind a diverted flow, found by its ends and taken by its cookie through
// the program that reads its storage, or a closed connection's record kept by its cookie; and a
// socket this process holds a descriptor of. Each record named by the bundles pin() published
// last: never waits on pin().
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/linux/divert/PinnedProcesses.h"
#include "platform/linux/divert/PinnedPrograms.h"
#include "platform/linux/divert/PublishedBundles.h"
#include "platform/linux/divert/bpf/PinnedLayout.h"

namespace vorlane::platform {

class OwnerLookup {
public:
    OwnerLookup(std::shared_ptr<const PinnedPrograms> programs, std::shared_ptr<const PublishedBundles> bundles);

    PinnedProcesses::FlowRecord flowRecord(int protocol, const sockaddr* application, const sockaddr* destination,
                                           std::uint64_t cookie, std::optional<std::uint32_t> mark) const;
    std::optional<SocketOwner> owner(int socket) const;

private:
    // What a record tells, by this load's numbering.
    SocketOwner ownerOf(const pinned::owner_record& record) const;
    // Runs the program that reads a socket's record (the socket found by its ends, taken only
    // with `cookie`); absent where the kernel could not be asked.
    std::optional<pinned::owner_answer> ask(int protocol, const sockaddr* application, const sockaddr* destination,
                                            std::uint64_t cookie) const;

    const std::shared_ptr<const PinnedPrograms> programs_;
    const std::shared_ptr<const PublishedBundles> bundles_;
    mutable std::atomic<std::uint64_t> nextQuery_{0};
};

}  // namespace vorlane::platform
