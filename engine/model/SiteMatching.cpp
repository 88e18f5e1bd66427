#include "engine/model/SiteMatching.h"

#include "engine/support/Text.h"

namespace vorlane {

std::string siteKey(std::string_view host) {
    const std::string lowered = text::unicodeLower(host);
    std::size_t start = 0, end = lowered.size();
    while (start < end && lowered[start] == '.') ++start;
    while (end > start && lowered[end - 1] == '.') --end;
    return lowered.substr(start, end - start);
}

bool keyMatchesDomain(std::string_view key, std::string_view domain) {
    if (key == domain) return true;
    return key.size() > domain.size() && key.ends_with(domain) && key[key.size() - domain.size() - 1] == '.';
}

const SiteRule* longestMatchingRule(std::string_view host, const std::vector<SiteRule>& rules) {
    const std::string key = siteKey(host);
    const SiteRule* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& rule : rules) {
        if (!keyMatchesDomain(key, rule.domain)) continue;
        const std::size_t length = text::scalarCount(rule.domain);
        if (!best || length > bestLength) {
            best = &rule;
            bestLength = length;
        }
    }
    return best;
}

}  // namespace vorlane
