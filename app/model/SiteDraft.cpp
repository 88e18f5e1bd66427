#include "app/model/SiteDraft.h"

#include <algorithm>
#include <unordered_set>

#include "app/services/Texts.h"

namespace vorlane {
namespace {

constexpr std::size_t kZonesInName = 4;

// The length of the separator at the front of `text`, 0 when it starts with none. A line break
// is U+000A to U+000D, U+0085, U+2028 or U+2029; "\r\n" is one separator.
std::size_t separatorAt(std::string_view text) {
    const auto c = static_cast<unsigned char>(text[0]);
    if (c == '\r' && text.size() > 1 && text[1] == '\n') return 2;
    if ((c >= 0x0A && c <= 0x0D) || c == ',' || c == ';' || c == ' ' || c == '\t') return 1;
    if (text.starts_with("\xC2\x85")) return 2;                                   // U+0085
    if (text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9")) return 3;  // U+2028, U+2029
    return 0;
}

}  // namespace

SiteDraft::Parsed SiteDraft::parse(std::string_view text, bool zones) {
    Parsed parsed;
    std::unordered_set<std::string> seen;
    // Words that are no domain, one after another on a line with only spaces between them, are
    // one entry as written ("not a domain"), not one entry a word.
    bool joinNext = false;
    auto take = [&](std::string_view part, bool spaceFollows) {
        if (part.empty()) {
            joinNext = joinNext && spaceFollows;
            return;
        }
        if (auto domain = SiteRule::normalizedDomain(part, zones)) {
            if (seen.insert(*domain).second) parsed.domains.push_back(std::move(*domain));
            joinNext = false;
            return;
        }
        if (joinNext) {
            parsed.rejected.back() += " ";
            parsed.rejected.back() += part;
        } else {
            parsed.rejected.emplace_back(part);
        }
        joinNext = spaceFollows;
    };
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (const auto length = separatorAt(text.substr(i))) {
            take(text.substr(start, i - start), text[i] == ' ' || text[i] == '\t');
            i += length;
            start = i;
        } else {
            ++i;
        }
    }
    take(text.substr(start), false);
    return parsed;
}

std::string_view rawValue(SiteDraft::Kind kind) {
    switch (kind) {
        case SiteDraft::Kind::one: return "one";
        case SiteDraft::Kind::several: return "several";
        case SiteDraft::Kind::zones: return "zones";
    }
    return "one";
}

std::optional<SiteDraft::Kind> siteDraftKindFromRawValue(std::string_view text) {
    for (auto kind : {SiteDraft::Kind::one, SiteDraft::Kind::several, SiteDraft::Kind::zones}) {
        if (rawValue(kind) == text) return kind;
    }
    return std::nullopt;
}

std::string defaultGroupName(const std::vector<std::string>& domains, bool zones) {
    if (zones) {
        std::string name;
        for (std::size_t i = 0; i < domains.size() && i < kZonesInName; ++i) {
            if (i > 0) name += " ";
            name += siteDisplayName(domains[i]);
        }
        if (domains.size() > kZonesInName) name += " +" + std::to_string(domains.size() - kZonesInName);
        return name;
    }
    if (domains.empty()) return {};
    if (domains.size() == 1) return siteDisplayName(domains.front());
    return localized("%@ and %lld more", {siteDisplayName(domains.front()), static_cast<std::int64_t>(domains.size() - 1)});
}

}  // namespace vorlane
