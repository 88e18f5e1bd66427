#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::TimeZoneDatabase {

// The identifiers of the system's IANA time-zone database (/usr/share/zoneinfo), sorted.
// Read once, thread-safely, on first use.
const std::vector<std::string>& knownIdentifiers();

// Exact match against knownIdentifiers().
bool isKnown(std::string_view identifier);

}  // namespace vorlane::TimeZoneDatabase
