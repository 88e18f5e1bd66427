#include <gtest/gtest.h>

#include "engine/support/Text.h"

namespace vorlane::text {
namespace {

// Another's text on a terminal: what could act on the terminal or on the order of the line is
// shown as an escape; every visible character, whatever its script, stays as it is.
TEST(TerminalTextTest, HiddenControlsAreShownAsEscapes) {
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text", "curl 8.5", "curl 8.5"},
        {"letters of other scripts and an emoji", "Почта 邮件 \xd8\xa8\xd8\xb1\xd9\x8a\xd8\xaf \xf0\x9f\x93\xa7",
         "Почта 邮件 \xd8\xa8\xd8\xb1\xd9\x8a\xd8\xaf \xf0\x9f\x93\xa7"},
        {"an escape sequence and a bell", "name\x1b]0;owned\x07", "name\\x1b]0;owned\\x07"},
        {"a line break and DEL", "a\nb\x7f", "a\\x0ab\\x7f"},
        {"a C1 control", "group\xc2\x9b" "1m", "group\\u009b1m"},
        {"a right-to-left override", "invoice\xe2\x80\xae" "fdp.exe", "invoice\\u202efdp.exe"},
        {"isolates", "\xe2\x81\xa6" "a" "\xe2\x81\xa9", "\\u2066a\\u2069"},
        {"the marks of direction", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},
        {"zero-width characters and a byte order mark", "pay\xe2\x80\x8bpal\xef\xbb\xbf", "pay\\u200bpal\\ufeff"},
        {"the line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029"},
        {"a tag character beyond the first plane", "x\xf3\xa0\x80\x81", "x\\U000e0001"},
        {"a soft hyphen", "pay\xc2\xad" "pal", "pay\\u00adpal"},
        {"Hangul fillers, letters drawn as nothing", "a\xe3\x85\xa4" "b\xe1\x85\x9f\xef\xbe\xa0",
         "a\\u3164b\\u115f\\uffa0"},
        {"a variation selector and the combining grapheme joiner", "a\xef\xb8\x8f" "b\xcd\x8f",
         "a\\ufe0fb\\u034f"},
        {"a variation selector beyond the first plane", "a\xf3\xa0\x84\x80", "a\\U000e0100"},
        {"a Mongolian free variation selector", "a\xe1\xa0\x8b", "a\\u180b"},
        {"bytes that are no UTF-8", "a\xff" "b", "a\xef\xbf\xbd" "b"},
        {"the blank Braille pattern", "\xe2\xa0\x80", "\\u2800"},
        {"an ideographic space and a no-break space", "a\xe3\x80\x80" "b\xc2\xa0" "c", "a\\u3000b\\u00a0c"},
        {"the spaces of typesetting", "a\xe2\x80\x83\xe2\x80\xaf\xe2\x81\x9f", "a\\u2003\\u202f\\u205f"},
        {"a combining mark with nothing to sit on", "\xcc\x81" "abc", "\\u0301abc"},
        {"a combining mark after a space", "a \xe2\x83\x9d", "a \\u20dd"},
        {"a stack of combining marks", "e\xcc\x81\xcc\x80\xcc\x82\xcc\x83\xcc\x84\xcc\x85",
         "e\xcc\x81\xcc\x80\xcc\x82\xcc\x83\\u0304\\u0305"},
        {"a letter's own marks", "e\xcc\x81 \xe1\xbb\x87 e\xcc\xa3\xcc\x82", "e\xcc\x81 \xe1\xbb\x87 e\xcc\xa3\xcc\x82"},
        {"marks of other scripts", "\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87",
         "\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87"},
        {"a mark after a hidden control", "a\xe2\x80\x8b\xcc\x81", "a\\u200b\\u0301"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(escapedForTerminal(c.text), c.shown);
    }
}

TEST(TerminalTextTest, OnlyInvisibleCharactersCountAsHiddenControls) {
    for (const char32_t hidden : {U'\0', U'\t', U'\x7f', U'\x85', U'\u202a', U'\u202e', U'\u2066', U'\u2069',
                                  U'\u200b', U'\u200d', U'\ufeff', U'\U000e0041', U'\u00ad', U'\u3164',
                                  U'\u115f', U'\u1160', U'\uffa0', U'\ufe0f', U'\u034f', U'\U000e0100',
                                  U'\u00a0', U'\u3000', U'\u2800', U'\u1680'}) {
        EXPECT_TRUE(isHiddenControl(hidden)) << static_cast<unsigned>(hidden);
    }
    // A combining mark is hidden or not by what it follows (hiddenScalars), never alone.
    for (const char32_t shown : {U' ', U'a', U'\u00e9', U'\u0627', U'\u4e2d', U'\U0001f4e7', U'\uac00',
                                 U'\u3131', U'\u0301', U'\u2801'}) {
        EXPECT_FALSE(isHiddenControl(shown)) << static_cast<unsigned>(shown);
    }
}

}  // namespace
}  // namespace vorlane::text
