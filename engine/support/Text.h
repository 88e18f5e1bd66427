#pragma once
// Small text helpers over UTF-8 that follow Unicode rather than the C locale.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Whether a character is one a reader cannot see that can still change what is shown: a control
// (C0, DEL, C1), a format character (category Cf: the bidirectional embeddings, overrides and
// isolates U+202A..U+202E and U+2066..U+2069, the marks U+200E, U+200F and U+061C, zero-width
// characters, U+FEFF, tag characters), the line and paragraph separators U+2028, U+2029, any
// other character drawn as nothing (Unicode's default ignorable code points: the Hangul fillers
// U+115F, U+1160, U+3164 and U+FFA0, variation selectors, the combining grapheme joiner U+034F),
// or a blank that is not the plain space: a space separator other than U+0020 (U+00A0, U+2000 to
// U+200A, U+3000, ...) or the blank Braille pattern U+2800, which pass for spaces or for nothing.
bool isHiddenControl(char32_t scalar);

// Which scalars of a text a reader cannot see or place (each true): the hidden controls above,
// and combining marks (categories Mn and Me) with no visible character to sit on (at the start,
// after a blank or a hidden character) or beyond the few one character carries (a stack of them
// is drawn over the lines around it).
std::vector<bool> hiddenScalars(std::u32string_view scalars);

// `text` for a terminal or a log a person reads: every hidden scalar (hiddenScalars) as an
// escape, "\x1b" below U+0080, "\u202e" up to U+FFFF, "\U000e0001" beyond; bytes that are not
// UTF-8 as U+FFFD. Nothing of another's text can then move the cursor, speak to the terminal,
// turn the line around, pass for blank or draw over its neighbours.
std::string escapedForTerminal(std::string_view text);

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
