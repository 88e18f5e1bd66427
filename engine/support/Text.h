#pragma once
// Small text helpers over UTF-8 that follow Unicode rather than the C locale.
#include <optional>
#include <string>
#include <string_view>

namespace vorlane::text {

// ASCII-only lower-casing (for texts that are ASCII by construction, such as host names).
std::string asciiLower(std::string_view text);

// The full Unicode lower-case mapping, independent of any locale (ICU root).
std::string unicodeLower(std::string_view text);

// Unicode white space (White_Space property: spaces, tabs, line breaks, U+0085, U+2028, ...).
bool containsWhiteSpace(std::string_view text);

// Trims characters of the categories Zs, Zl, Zp and the controls \t \n \v \f \r U+0085.
std::string_view trimWhiteSpaceAndNewlines(std::string_view text);

// Trims characters of the category Zs and tab only (line breaks stay).
std::string_view trimSpaces(std::string_view text);

// Whether the bytes are valid UTF-8 throughout.
bool isValidUtf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD (bytes read from a peer).
std::string decodeUtf8Lossy(std::string_view bytes);

// Length in Unicode scalars (invalid bytes count as one each).
std::size_t scalarCount(std::string_view text);

// The Unicode scalars of UTF-8 text, or absent when the text is not valid UTF-8.
std::optional<std::u32string> scalars(std::string_view text);

// UTF-8 of Unicode scalars; the caller passes valid scalars only.
std::string utf8(std::u32string_view scalars);

// Decodes every "%" followed by two hexadecimal digits. Absent when an escape is malformed or the
// decoded bytes are not valid UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace vorlane::text
