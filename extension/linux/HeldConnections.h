#pragma once
// The connections the guard held while the daemon was away that still wait for an answer once
// it is back: begun in the gap, their opening packets were dropped, and the kernel tries again
// only after a back-off that doubles each time (a connection begun a minute before waits half a
// minute more). Among the connections in SYN-SENT that tried more than once, those the guard
// holds: a tagged socket's (a pinned or undecided process's), and one to the placeholder range or
// to an address its socket's user claims (but for the daemon's own sockets, with the exempt mark,
// which the guard never holds). Each is ended as the daemon is back and diverting, so that its
// app meets a failed connect at once and tries again, through the divert.
//
// The guard, which holds pinned apps and proxied or blocked sites offline while the daemon is away
// (docs/divert.md, "While the daemon is away"), lives in platform/linux/divert/ GuardVerdict,
// GuardHold, Divert, DivertRuleset, QuestionFilter and WaitingConnections, and in extension/
// DivertClaiming, Heartbeat and linux/HeldConnections; what each end of the daemon does to it:
// extension/supervision.conf.
#include <cstdint>
#include <vector>

#include "extension/FlowSource.h"
#include "platform/linux/divert/DivertRuleset.h"
#include "platform/linux/divert/WaitingConnections.h"

namespace vorlane {

std::vector<platform::sockdiag::WaitingConnection> heldConnections(
    const std::vector<platform::sockdiag::WaitingConnection>& waiting, std::uint32_t tagMark, std::uint32_t exemptMark,
    const std::vector<platform::DivertNetwork>& networks, const std::vector<ClaimedAddress>& claimed);

}  // namespace vorlane
