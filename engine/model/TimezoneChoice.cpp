#include "engine/model/TimezoneChoice.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/model/TimeZoneDatabase.h"
#include "engine/model/ZoneOffset.h"
#include "engine/support/Text.h"
#include "platform/Clock.h"

namespace vorlane::TimezoneChoice {
namespace {

constexpr std::string_view kMinusSign = "\xE2\x88\x92";  // U+2212, as the labels show it

std::string underscoresAsSpaces(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '_', ' ');
    return out;
}

}  // namespace

std::string cityName(std::string_view identifier) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= identifier.size()) {
        const auto slash = identifier.find('/', start);
        const auto end = slash == std::string_view::npos ? identifier.size() : slash;
        if (end > start) last = identifier.substr(start, end - start);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return underscoresAsSpaces(last.empty() ? identifier : last);
}

std::string offsetLabel(std::string_view identifier, Date date) {
    const auto offset = ZoneOffset::at(identifier, date);
    return offset ? labelForOffset(*offset) : std::string();
}

std::string labelForOffset(std::int32_t seconds) {
    const std::int32_t minutes = std::abs(seconds / 60);  // truncated towards zero
    // A zone less than a minute behind UTC has no visible minus (its minutes are 0).
    std::string label = "UTC";
    label += seconds < -59 ? kMinusSign : std::string_view("+");
    label += std::to_string(minutes / 60);
    if (const int rest = minutes % 60; rest != 0) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, ":%02d", rest);
        label += buffer;
    }
    return label;
}

std::vector<std::string> search(std::string_view query, Date now) {
    const std::string needle = text::unicodeLower(text::trimSpaces(query));
    // Labels write a negative offset with the minus sign; a typed hyphen means it there.
    // Identifiers ("Port-au-Prince") keep the hyphen as typed.
    std::string offsetNeedle;
    for (char c : needle) {
        if (c == '-') {
            offsetNeedle += kMinusSign;
        } else {
            offsetNeedle += c;
        }
    }
    std::vector<std::string> found;
    for (const auto& identifier : TimeZoneDatabase::knownIdentifiers()) {
        if (identifier.find('/') == std::string::npos || identifier.starts_with("Etc/")) continue;
        if (needle.empty() ||
            underscoresAsSpaces(text::unicodeLower(identifier)).find(needle) != std::string::npos ||
            text::unicodeLower(offsetLabel(identifier, now)).find(offsetNeedle) != std::string::npos) {
            found.push_back(identifier);
        }
    }
    return found;
}

std::vector<std::string> search(std::string_view query) {
    return search(query, platform::SystemClock::shared().now());
}

}  // namespace vorlane::TimezoneChoice
