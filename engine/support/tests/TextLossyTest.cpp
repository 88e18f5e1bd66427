#include <gtest/gtest.h>

#include "engine/support/Text.h"

namespace vorlane::text {
namespace {

TEST(DecodeUtf8LossyTest, ReplacesOnlyInvalidSequences) {
    EXPECT_EQ(decodeUtf8Lossy("ip=192.0.2.1 \xC3\xA9"), "ip=192.0.2.1 \xC3\xA9");
    EXPECT_EQ(decodeUtf8Lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(decodeUtf8Lossy("\xC3"), "\xEF\xBF\xBD");  // cut off in the middle of a character
    EXPECT_EQ(decodeUtf8Lossy(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace vorlane::text
