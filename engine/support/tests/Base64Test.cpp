#include <gtest/gtest.h>

#include "engine/support/Base64.h"

namespace vorlane {
namespace {

TEST(Base64Test, EncodesWithPaddingAndNoLineBreaks) {
    EXPECT_EQ(base64Encode(""), "");
    EXPECT_EQ(base64Encode("u:p"), "dTpw");
    EXPECT_EQ(base64Encode("user:pa"), "dXNlcjpwYQ==");
    EXPECT_EQ(base64Encode("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(base64Encode(std::string(100, 'x')).find('\n'), std::string::npos);
}

}  // namespace
}  // namespace vorlane
