#include "engine/support/Text.h"

#include <cstdio>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

// ICU's UTF-8 macros expand to C casts.
#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace vorlane::text {
namespace {

// Decodes the scalar at `i` and advances; invalid bytes give U_SENTINEL (-1).
UChar32 next(std::string_view text, std::size_t& i) {
    UChar32 c;
    int32_t index = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), c);
    i = static_cast<std::size_t>(index);
    return c;
}

// Decodes the scalar that ends at `end`; returns its start.
std::size_t previousStart(std::string_view text, std::size_t end, UChar32& c) {
    int32_t index = static_cast<int32_t>(end);
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, index, c);
    return static_cast<std::size_t>(index);
}

// The Braille pattern without dots: a character drawn blank.
constexpr UChar32 kBrailleBlank = 0x2800;
// The combining marks one character is shown with: enough for the marks a script puts on one
// letter (Vietnamese two, Thai and Tibetan a few more); beyond, a stack.
constexpr std::size_t kMarksPerCharacter = 4;

bool isTrimmedSpaceOrNewline(UChar32 c) {
    if (c < 0) return false;
    if (c == '\t' || c == '\n' || c == 0x0B || c == 0x0C || c == '\r' || c == 0x85) return true;
    const auto category = u_charType(c);
    return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
}

bool isTrimmedSpace(UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

template <class Predicate>
std::string_view trim(std::string_view text, Predicate predicate) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t after = start;
        if (!predicate(next(text, after))) break;
        start = after;
    }
    std::size_t end = text.size();
    while (end > start) {
        UChar32 c;
        const std::size_t before = previousStart(text, end, c);
        if (!predicate(c)) break;
        end = before;
    }
    return text.substr(start, end - start);
}

}  // namespace

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string unicodeLower(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) return asciiLower(text);
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

bool containsWhiteSpace(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const UChar32 c = next(text, i);
        if (c >= 0 && u_isUWhiteSpace(c)) return true;
    }
    return false;
}

std::string_view trimWhiteSpaceAndNewlines(std::string_view text) { return trim(text, isTrimmedSpaceOrNewline); }

std::string_view trimSpaces(std::string_view text) { return trim(text, isTrimmedSpace); }

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (next(text, i) < 0) return false;
    return true;
}

std::string decodeUtf8Lossy(std::string_view bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t start = i;
        if (next(bytes, i) < 0) out += "\xEF\xBF\xBD";
        else out.append(bytes.substr(start, i - start));
    }
    return out;
}

bool isHiddenControl(char32_t scalar) {
    const auto c = static_cast<UChar32>(scalar);
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) return true;
    const auto category = u_charType(c);
    if (category == U_FORMAT_CHAR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR) return true;
    // Blanks that pass for the plain space, or for nothing at all.
    if ((category == U_SPACE_SEPARATOR && c != 0x20) || c == kBrailleBlank) return true;
    // What is drawn as nothing though it is no format character: the Hangul fillers (letters),
    // variation selectors, the combining grapheme joiner and their like.
    return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

std::vector<bool> hiddenScalars(std::u32string_view scalars) {
    std::vector<bool> hidden(scalars.size());
    bool base = false;       // the last scalar shown is one a mark can sit on
    std::size_t marks = 0;   // the marks shown on it so far
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const auto c = static_cast<UChar32>(scalars[i]);
        if (isHiddenControl(scalars[i])) {
            hidden[i] = true;
            base = false;
            continue;
        }
        const auto category = u_charType(c);
        if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK) {
            hidden[i] = !base || ++marks > kMarksPerCharacter;
            continue;
        }
        base = c != 0x20;
        marks = 0;
    }
    return hidden;
}

std::string escapedForTerminal(std::string_view text) {
    const std::string valid = decodeUtf8Lossy(text);
    const auto decoded = scalars(valid).value_or(std::u32string());
    const auto hidden = hiddenScalars(decoded);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const auto code = static_cast<unsigned>(decoded[i]);
        if (!hidden[i]) {
            out += utf8(std::u32string_view(&decoded[i], 1));
            continue;
        }
        char escape[16];
        if (code < 0x80) {
            std::snprintf(escape, sizeof escape, "\\x%02x", code);
        } else if (code <= 0xffff) {
            std::snprintf(escape, sizeof escape, "\\u%04x", code);
        } else {
            std::snprintf(escape, sizeof escape, "\\U%08x", code);
        }
        out += escape;
    }
    return out;
}

std::size_t scalarCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) next(text, i);
    return count;
}

std::optional<std::u32string> scalars(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const UChar32 c = next(text, i);
        if (c < 0) return std::nullopt;
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::string utf8(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (const char32_t c : scalars) {
        uint8_t buffer[U8_MAX_LENGTH];
        int32_t length = 0;
        UBool failed = false;
        U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), failed);
        if (!failed) out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    }
    return out;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (text.size() - i < 3) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!isValidUtf8(out)) return std::nullopt;
    return out;
}

}  // namespace vorlane::text
