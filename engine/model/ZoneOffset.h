#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/support/Date.h"

namespace vorlane::ZoneOffset {

// The offset from UTC, in seconds and with daylight saving time included, of a zone of the
// system's time-zone database at the given moment; nothing for an identifier the database does
// not know. Dates after the last transition recorded in the zone's file follow the file's rule
// for later years, so future daylight saving time is right too.
std::optional<std::int32_t> at(std::string_view identifier, Date date);

}  // namespace vorlane::ZoneOffset
