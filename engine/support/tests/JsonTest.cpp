#include <gtest/gtest.h>

#include "engine/support/Json.h"

namespace vorlane {
namespace {

struct IntegerCase {
    const char* text;
    bool accepted;
    int value;
};

TEST(JsonTest, SixteenBitIntegersAreReadExactly) {
    const IntegerCase cases[] = {
        {"0", true, 0},         {"65535", true, 65535}, {"80.0", true, 80},  {"70000", false, 0},
        {"-1", false, 0},       {"2.5", false, 0},      {"\"80\"", false, 0}, {"true", false, 0},
        {"1e300", false, 0},    {"18446744073709551615", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Json value = json::parse(c.text);
        if (c.accepted) {
            EXPECT_EQ(json::decode<std::uint16_t>(value), c.value);
        } else {
            EXPECT_THROW(json::decode<std::uint16_t>(value), json::DecodeError);
        }
    }
}

TEST(JsonTest, RequiredAndOptionalFields) {
    const Json object = json::parse(R"({"a":"x","n":null,"b":3})");
    EXPECT_EQ(json::required<std::string>(object, "a"), "x");
    EXPECT_THROW(json::required<std::string>(object, "n"), json::DecodeError);
    EXPECT_THROW(json::required<std::string>(object, "missing"), json::DecodeError);
    EXPECT_THROW(json::required<std::string>(object, "b"), json::DecodeError);
    EXPECT_EQ(json::optional<std::string>(object, "n"), std::nullopt);
    EXPECT_EQ(json::optional<std::string>(object, "missing"), std::nullopt);
    EXPECT_THROW(json::optional<std::string>(object, "b"), json::DecodeError);
}

TEST(JsonTest, MalformedTextFails) { EXPECT_THROW(json::parse("{\"a\":"), json::DecodeError); }

TEST(JsonTest, CanonicalFormSortsKeysAndEscapesSlashes) {
    const Json value = json::parse(R"({"b":["/x",1,true,null],"a":{"z":"q\"\\\n\u0001","m":{}}})");
    EXPECT_EQ(json::canonical(value), R"({"a":{"m":{},"z":"q\"\\\n\u0001"},"b":["\/x",1,true,null]})");
}

TEST(JsonTest, UuidTextIsReadInEitherCaseAndWrittenUpper) {
    const auto lower = Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->text(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E"), lower);
    for (const char* bad : {"", "0f8fad5bd9cb469fa16570867728950e", "0f8fad5b-d9cb-469f-a165-70867728950",
                            "0f8fad5b-d9cb-469f-a165-70867728950g", "0f8fad5b-d9cb-469fa-165-70867728950e"}) {
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    }
    EXPECT_NE(Uuid::random(), Uuid::random());
    EXPECT_EQ(Uuid::random().text()[14], '4');
}

TEST(JsonTest, DatesAreSecondsSinceTwoThousandOne) {
    EXPECT_DOUBLE_EQ(Date::fromUnixTime(978307200.0).secondsSinceReference, 0.0);
    EXPECT_DOUBLE_EQ(json::decode<Date>(json::parse("12.5")).secondsSinceReference, 12.5);
    EXPECT_THROW(json::decode<Date>(json::parse("\"2024-01-01\"")), json::DecodeError);
}

}  // namespace
}  // namespace vorlane
