#pragma once
// The date form of the history file: ISO-8601 in UTC to the whole second ("2026-12-31T23:59:59Z").
#include <optional>
#include <string>
#include <string_view>

#include "engine/support/Date.h"
#include "engine/support/Json.h"

namespace vorlane::IsoDate {

// The fraction of a second is dropped (towards the past). Dates outside the years 1 to 9999,
// or not a number, are written as the nearest bound (the epoch for not a number), so that
// whatever is written reads back.
std::string format(Date date);

// "2026-12-31T23:59:59Z" or with a numeric offset ("2026-12-31T23:59:59+02:00"); a fraction of a
// second or any other form gives nothing.
std::optional<Date> parse(std::string_view text);

// A date value of the file; anything but such a string fails with json::DecodeError.
Date decode(const Json& value);

}  // namespace vorlane::IsoDate
