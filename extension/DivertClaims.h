#pragma once
// What the rules of the served users claim of the machine's flows (FlowSource.h): the processes
// of every app rule's bundle (of its user), the remembered addresses of each user's proxied and
// blocked sites while they count, and the DNS questions for each user's sites whose names are
// answered with placeholders; and the proxies that listen on this machine, whose own flows are
// passed through.
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/model/EngineState.h"
#include "engine/model/PinnedAddresses.h"
#include "extension/AppliedRules.h"
#include "extension/FlowSource.h"

namespace vorlane {

// Whether the site rule's names are answered with placeholder addresses for every app: the
// modes whose traffic the machine would not send its own way (through a proxy, around the VPN,
// or nowhere).
bool answersWithPlaceholders(const SiteRule& rule);

// One served user's applied rules (their bundles by the canonical paths the rules were applied
// with: no path is resolved here), and the addresses remembered for that user's sites.
struct UserClaims {
    std::uint32_t user = 0;
    const AppliedRules::Applied* rules = nullptr;
    std::unordered_map<std::string, PinnedAddresses::Entry> remembered;
};

// The claims of every served user's rules together, each for that user's processes and sockets
// alone: an address remembered for one user's site, or a name one user's site claims, is that
// user's.
DivertClaims divertClaims(const std::vector<UserClaims>& users, Date now);

}  // namespace vorlane
