#pragma once
// The sockets a pinned process holds that the kernel programs did not tag as they were made: the
// ones it made before it was entered, and one it holds but did not make under its rule (inherited
// across its exec, or handed over) that the programs found it sending on around the divert. Each
// is settled through a copy of its descriptor as the kernel programs would have had it: an owner
// record in its storage, the tag, no binding to an interface, and a connection that went
// straight out shut down.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/ProcessTable.h"
#include "platform/linux/divert/PinnedPrograms.h"
#include "platform/linux/divert/bpf/PinnedLayout.h"

namespace vorlane::platform {

class SocketSweep {
public:
    SocketSweep(std::shared_ptr<const PinnedPrograms> programs, const ProcessTable& processes);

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
    // Forgets the processes of `user` swept so far that are not among `running`, so that a later
    // process under the same id is swept again.
    void forgetEnded(std::uint32_t user, const std::set<std::int32_t>& running);

private:
    const std::shared_ptr<const PinnedPrograms> programs_;
    const ProcessTable& processes_;
    std::mutex sweptLock_;  // guards swept_
    std::set<std::pair<std::int32_t, std::uint64_t>> swept_;  // processes whose older sockets were tagged
};

}  // namespace vorlane::platform
