#pragma once
// How the app shows and picks the time zone an app is launched with.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/support/Date.h"

namespace vorlane::TimezoneChoice {

// The last non-empty "/"-separated piece of the identifier (the whole identifier when there is
// none), with underscores shown as spaces: "America/Argentina/Buenos_Aires" -> "Buenos Aires".
std::string cityName(std::string_view identifier);

// "UTC+5:30", "UTC−3" (U+2212 MINUS SIGN), "UTC+0": the zone's offset at the given moment;
// empty for an identifier the system's database does not know.
std::string offsetLabel(std::string_view identifier, Date date);
// The label of an offset of that many seconds east of UTC.
std::string labelForOffset(std::int32_t seconds);

// The region/city identifiers of the system's database (no "Etc/" ones) whose name, with
// underscores read as spaces, or whose offset label at `now` contains the trimmed,
// lower-cased query; all of them for an empty query.
std::vector<std::string> search(std::string_view query, Date now);
// The same at the current moment of the system clock.
std::vector<std::string> search(std::string_view query);

}  // namespace vorlane::TimezoneChoice
