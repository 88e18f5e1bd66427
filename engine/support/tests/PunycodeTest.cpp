#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/support/Punycode.h"

namespace vorlane {
namespace {

struct LabelCase {
    const char* unicode;
    const char* punycode;
};

// The sample strings of RFC 3492 section 7.1, plus a few of our own.
const LabelCase kLabelCases[] = {
    {"ليهمابتكلموشعربي؟", "egbpdaj6bu4bxfgehfvwxn"},
    {"他们为什么不说中文", "ihqwcrb4cv8a8dqg056pqjye"},
    {"Pročprostěnemluvíčesky", "Proprostnemluvesky-uyb24dma41a"},
    {"почемужеонинеговорятпорусски", "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
    {"3年B組金八先生", "3B-ww4c5e180e575a65lsy2b"},
    {"-> $1.00 <-", "-> $1.00 <--"},
    {"そのスピードで", "d9juau41awczczp"},
    {"Hello-Another-Way-それぞれの場所", "Hello-Another-Way--fc4qua05auwb3674vfr0b"},
    {"bücher", "bcher-kva"},
    {"ü", "tda"},  // no basic letters: no delimiter
    {"abc", "abc-"},
    {"", ""},
    {"a\U0010FFFF", "a-h023p"},
};

TEST(PunycodeTest, LabelsEncodeAndDecode) {
    for (const auto& c : kLabelCases) {
        SCOPED_TRACE(c.punycode);
        EXPECT_EQ(Punycode::encode(c.unicode), c.punycode);
        EXPECT_EQ(Punycode::decode(c.punycode), c.unicode);
    }
}

TEST(PunycodeTest, DecodeFailures) {
    const std::string longRun(200, 'z');
    const struct {
        std::string encoded;
        const char* why;
    } cases[] = {
        {"99", "input ends inside a variable-length integer"},
        {"bcher-kv!", "a character that is no digit"},
        {"bcher-kvä", "a non-ASCII character in the extended part"},
        {"bcher-kva\r\n", "line break in the extended part"},
        {"ib9b", "decodes to a surrogate"},
        {"zy0c", "decodes to the last surrogate"},
        {"en32g", "decodes beyond U+10FFFF"},
        {"a-j023p", "decodes beyond U+10FFFF after a basic letter"},
        {longRun, "the digit weight overflows"},
        {"a-" + longRun, "overflow after a basic part"},
        {std::string(30, '9') + "a", "long run of the highest digit"},
        {"b\xff-tda", "basic part that is not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Punycode::decode(c.encoded), std::nullopt);
    }
}

TEST(PunycodeTest, DecodeAcceptsUpperCaseDigits) {
    EXPECT_EQ(Punycode::decode("bcher-KVA"), "bücher");
    EXPECT_EQ(Punycode::decode("b1abfaaepdrnnbgefbaDotcwatmq2g4l"), "почемужеонинеговорятпорусски");
    // The basic part is copied as it stands, whatever it holds.
    EXPECT_EQ(Punycode::decode("ä-"), "ä");
}

TEST(PunycodeTest, EncodeRefusesTextThatIsNotUtf8) { EXPECT_EQ(Punycode::encode("b\xffx"), std::nullopt); }

TEST(PunycodeTest, ToASCII) {
    const struct {
        const char* domain;
        std::optional<std::string> ascii;
    } cases[] = {
        {"Bücher.example", "xn--bcher-kva.example"},
        {"BÜCHER.de", "xn--bcher-kva.de"},       // lower-cased before encoding
        {"Shop.Alpha.BETA", "Shop.Alpha.BETA"},  // ASCII labels are not touched, case included
        {"bücher.example.", "xn--bcher-kva.example."},
        {"a..bücher", "a..xn--bcher-kva"},
        {".ü", ".xn--tda"},
        {"", ""},
        {".", "."},
        {"..", ".."},
        {"例え.テスト", "xn--r8jz45g.xn--zckzah"},
        {"ok.b\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain);
        EXPECT_EQ(Punycode::toASCII(c.domain), c.ascii);
    }
}

TEST(PunycodeTest, ToUnicode) {
    const std::string overflow = "xn--" + std::string(300, 'z');
    const struct {
        std::string domain;
        std::string unicode;
    } cases[] = {
        {"xn--bcher-kva.example", "bücher.example"},
        {"xn--bcher-kva.example.", "bücher.example."},
        {"a..xn--tda", "a..ü"},
        {"XN--bcher-kva.example", "XN--bcher-kva.example"},  // the prefix test is case-sensitive
        {"Xn--bcher-kva", "Xn--bcher-kva"},
        {"xn--!.beta", "xn--!.beta"},
        {"xn--ib9b.beta", "xn--ib9b.beta"},  // a surrogate is no character
        {overflow + ".beta", overflow + ".beta"},
        {"shop.alpha.beta", "shop.alpha.beta"},
        {"xn--r8jz45g.xn--zckzah", "例え.テスト"},
        {"", ""},
        {"..", ".."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain);
        EXPECT_EQ(Punycode::toUnicode(c.domain), c.unicode);
    }
}

TEST(PunycodeTest, RoundTripThroughBothDirections) {
    for (const char* domain : {"bücher.example", "почему.рф", "例え.テスト.", "a.b..c"}) {
        SCOPED_TRACE(domain);
        const auto ascii = Punycode::toASCII(domain);
        ASSERT_TRUE(ascii);
        EXPECT_EQ(Punycode::toUnicode(*ascii), domain);
    }
}

}  // namespace
}  // namespace vorlane
