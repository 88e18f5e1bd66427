#include "engine/model/CloudflareTrace.h"

#include <map>
#include <memory>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vorlane::CloudflareTrace {
namespace {

// The length in bytes of the line break starting at `pos`, or 0: LF, VT, FF, CR (CR LF counts
// as two single breaks, and the empty line between them is dropped anyway), NEL, LS, PS.
std::size_t lineBreakAt(std::string_view text, std::size_t pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x0A && c <= 0x0D) return 1;
    const auto rest = text.substr(pos);
    if (rest.starts_with("\xC2\x85")) return 2;                                       // U+0085
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;  // U+2028, U+2029
    return 0;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        if (const auto length = lineBreakAt(text, pos); length > 0) {
            if (pos > start) out.push_back(text.substr(start, pos - start));
            pos += length;
            start = pos;
        } else {
            ++pos;
        }
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

// The number of user-perceived characters.
std::size_t characterCount(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return static_cast<std::size_t>(text.countChar32());
    iterator->setText(text);
    std::size_t count = 0;
    while (iterator->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

}  // namespace

Result parse(std::string_view text) {
    std::map<std::string, std::string, std::less<>> pairs;
    for (auto line : lines(text)) {
        // Leading "=" are skipped; the key runs to the next "=", the value is everything after.
        const auto keyStart = line.find_first_not_of('=');
        if (keyStart == std::string_view::npos) continue;
        const auto equals = line.find('=', keyStart);
        if (equals == std::string_view::npos || equals + 1 == line.size()) continue;
        pairs[std::string(line.substr(keyStart, equals - keyStart))] = std::string(line.substr(equals + 1));
    }

    Result result;
    if (const auto ip = pairs.find("ip"); ip != pairs.end()) result.ip = ip->second;
    if (const auto loc = pairs.find("loc"); loc != pairs.end() && loc->second != "XX") {
        const auto value = icu::UnicodeString::fromUTF8(loc->second);
        if (characterCount(value) == 2) {
            std::string upper;
            icu::UnicodeString(value).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
            result.country = upper;
        }
    }
    return result;
}

}  // namespace vorlane::CloudflareTrace
