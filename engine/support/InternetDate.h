#pragma once
#include <optional>
#include <string_view>

#include "engine/support/Date.h"

namespace vorlane {

// Reads an internet date-time: "2026-11-09T08:30:00Z", with or without a fraction of seconds
// ("08:30:00.250Z") and with "Z" or a numeric offset ("+02:00", "-05:30"). Nothing for any
// other text.
std::optional<Date> parseInternetDateTime(std::string_view text);

}  // namespace vorlane
