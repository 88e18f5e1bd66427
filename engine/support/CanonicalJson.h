#pragma once
// Pieces for writers of canonical JSON text (json::canonical in Json.h) that build no document:
// a record written thousands at a time is cheaper straight from its fields.
#include <string>
#include <string_view>

namespace vorlane::json {

// Appends `text` as json::canonical writes a string.
void appendCanonicalString(std::string& out, std::string_view text);

}  // namespace vorlane::json
