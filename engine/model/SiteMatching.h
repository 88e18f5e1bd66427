#pragma once
// How a host meets site rules, the one definition every lookup uses. A host's key is the host
// lower-cased (full Unicode mapping) without leading and trailing dots; a rule matches when
// its domain equals the key or the key ends with "." and the domain. Of several matching
// rules, the one with the longest domain (in characters) wins, the earliest on ties.
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/RoutingProfile.h"

namespace vorlane {

std::string siteKey(std::string_view host);

bool keyMatchesDomain(std::string_view key, std::string_view domain);

// The rule of `rules` that governs the host, or none.
const SiteRule* longestMatchingRule(std::string_view host, const std::vector<SiteRule>& rules);

}  // namespace vorlane
