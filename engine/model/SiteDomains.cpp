// The one normal form of a site domain, its display form and the order of site lists.
#include <algorithm>

#include "engine/model/RoutingProfile.h"
#include "engine/support/Punycode.h"
#include "engine/support/Text.h"
#include "engine/support/Url.h"

namespace vorlane {
namespace {

constexpr std::size_t kMaxDomainLength = 253;
constexpr std::size_t kMaxLabelLength = 63;
constexpr std::string_view kACEPrefix = "xn--";

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isLabelCharacter(char c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

bool isValidLabel(std::string_view label) {
    return !label.empty() && label.size() <= kMaxLabelLength && std::all_of(label.begin(), label.end(), isLabelCharacter);
}

// Every label between dots, empty ones included, must be a valid label.
bool hasValidLabels(std::string_view domain) {
    for (std::size_t start = 0;;) {
        const std::size_t dot = domain.find('.', start);
        if (!isValidLabel(domain.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

void dropLeading(std::string& text, std::string_view prefix) {
    std::size_t count = 0;
    while (std::string_view(text).substr(count).starts_with(prefix)) count += prefix.size();
    text.erase(0, count);
}

}  // namespace

std::optional<std::string> SiteRule::normalizedDomain(std::string_view input, bool allowZone) {
    // Text that is not UTF-8 cannot have come from a person typing a site.
    if (!text::isValidUtf8(input)) return std::nullopt;
    std::string s = text::unicodeLower(text::trimWhiteSpaceAndNewlines(input));
    const bool zone = allowZone || s.starts_with('.') || s.starts_with("*.");

    if (s.find("://") != std::string::npos) {
        // The host's percent-escapes are decoded (when they spell UTF-8) and may spell
        // upper-case letters.
        if (const auto url = Url::parse(s)) {
            const auto decoded = text::percentDecoded(url->host);
            s = text::unicodeLower(decoded ? *decoded : url->host);
        }
    }
    if (const std::size_t cut = s.find_first_of("/?#:"); cut != std::string::npos) s.erase(cut);
    dropLeading(s, "*.");
    dropLeading(s, ".");
    // "www." is dropped as often as it leads: dropping it only once would turn
    // "www.www.alpha.beta" into "www.alpha.beta", which is itself not in normal form, so the
    // stored domain would fail its own validation.
    dropLeading(s, "www.");
    while (s.ends_with('.')) s.pop_back();

    // Every character yields at least one in the ASCII form, so a longer text can never fit; this
    // also spares the encoder (quadratic in the worst case) a pasted wall of text.
    if (text::scalarCount(s) > kMaxDomainLength) return std::nullopt;
    auto ascii = Punycode::toASCII(s);
    if (!ascii || ascii->size() > kMaxDomainLength || !hasValidLabels(*ascii)) return std::nullopt;
    if (ascii->find('.') != std::string::npos) return ascii;

    // A single label is a zone; it must be marked as one, and be a plain or internationalised
    // top-level name.
    if (!zone) return std::nullopt;
    if (ascii->starts_with(kACEPrefix) || std::all_of(ascii->begin(), ascii->end(), isLetter)) return ascii;
    return std::nullopt;
}

bool SiteRule::isNormalizedDomain(std::string_view text) {
    const auto normal = normalizedDomain(text, text.find('.') == std::string_view::npos);
    return normal && *normal == text;
}

std::string siteDisplayName(std::string_view domain) {
    std::string shown = Punycode::toUnicode(domain);
    if (domain.find('.') != std::string_view::npos) return shown;
    return "." + shown;
}

void sortByDomain(std::vector<SiteRule>& rules) {
    std::stable_sort(rules.begin(), rules.end(),
                     [](const SiteRule& a, const SiteRule& b) { return a.domain < b.domain; });
}

}  // namespace vorlane
