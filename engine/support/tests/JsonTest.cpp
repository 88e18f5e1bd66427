#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "engine/support/Json.h"

namespace vorlane {
namespace {

// Whether `text` decodes as a T, and to what. Numbers with a fraction part near the top of a
// 64-bit range round to 2^63 or 2^64 as doubles, one past the largest value of the type.
template <class T>
void checkIntegers(const char* type, std::initializer_list<std::pair<const char*, std::optional<T>>> rows) {
    for (const auto& [text, expected] : rows) {
        SCOPED_TRACE(std::string(type) + " " + text);
        const Json value = json::parse(text);
        if (expected) {
            EXPECT_EQ(json::decode<T>(value), *expected);
        } else {
            EXPECT_THROW(json::decode<T>(value), json::DecodeError);
        }
    }
}

TEST(JsonTest, IntegersAreReadExactlyInsideTheirRange) {
    using std::nullopt;
    checkIntegers<std::uint16_t>("uint16", {{"0", 0},
                                            {"65535", 65535},
                                            {"80.0", 80},
                                            {"65535.0", 65535},
                                            {"-0.0", 0},
                                            {"65536", nullopt},
                                            {"65536.0", nullopt},
                                            {"70000", nullopt},
                                            {"-1", nullopt},
                                            {"2.5", nullopt},
                                            {"\"80\"", nullopt},
                                            {"true", nullopt},
                                            {"1e300", nullopt},
                                            {"18446744073709551615", nullopt}});
    checkIntegers<std::int32_t>("int32", {{"2147483647", 2147483647},
                                          {"2147483647.0", 2147483647},
                                          {"-2147483648", -2147483647 - 1},
                                          {"-2147483648.0", -2147483647 - 1},
                                          {"2147483648", nullopt},
                                          {"2147483648.0", nullopt},
                                          {"-2147483649", nullopt},
                                          {"-2147483649.0", nullopt}});
    checkIntegers<std::uint32_t>("uint32", {{"4294967295", 4294967295u},
                                            {"4294967295.0", 4294967295u},
                                            {"4294967296", nullopt},
                                            {"4294967296.0", nullopt},
                                            {"-1.0", nullopt}});
    checkIntegers<std::int64_t>("int64", {{"9223372036854775807", INT64_MAX},
                                          {"-9223372036854775808", INT64_MIN},
                                          {"-9223372036854775808.0", INT64_MIN},
                                          {"9223372036854774784.0", 9223372036854774784},  // largest double below 2^63
                                          {"9223372036854775808", nullopt},
                                          {"9223372036854775808.0", nullopt},  // 2^63
                                          {"9223372036854775807.0", nullopt},  // rounds to 2^63
                                          {"1e19", nullopt},
                                          {"-9223372036854777856.0", nullopt}});  // next double below -2^63
    checkIntegers<std::uint64_t>("uint64", {{"18446744073709551615", UINT64_MAX},
                                            {"1e19", 10000000000000000000u},
                                            {"18446744073709549568.0", 18446744073709549568u},  // largest double below 2^64
                                            {"18446744073709551616.0", nullopt},  // 2^64
                                            {"18446744073709551615.0", nullopt},  // rounds to 2^64
                                            {"1e20", nullopt},
                                            {"-1", nullopt},
                                            {"-0.5", nullopt}});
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
