#pragma once
// One release as the update feed describes it: its build number (which orders releases), the
// version people see, the publication date and the release text in each language the feed has.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <QDateTime>

namespace vorlane {

struct ReleaseNote {
    std::int64_t build = 0;  // > 0 in every note the reader hands out
    std::string version;     // "" when the feed gives none
    std::optional<QDateTime> date;
    // Language code as the feed writes it ("en", "de", "zh-Hans") -> text.
    std::map<std::string, std::string> notes;

    // The text for a language: that language's, else its first two letters' ("zh-Hans" -> "zh"),
    // else English, else any; then without its first paragraph when it has several (the first
    // paragraph repeats the version's title).
    std::string text(std::string_view language) const;

    friend bool operator==(const ReleaseNote&, const ReleaseNote&) = default;
};

// A feed's publication date, "Tue, 04 Mar 2025 10:15:00 GMT" (English names; the zone a name
// such as GMT, UTC or EST, or an offset "+0100"); absent when the text is not of that form.
std::optional<QDateTime> parseFeedDate(std::string_view text);

// A build number: an optional sign, then ASCII digits only, within 64 bits; 0 for anything else.
std::int64_t parseBuildNumber(std::string_view text);

}  // namespace vorlane
