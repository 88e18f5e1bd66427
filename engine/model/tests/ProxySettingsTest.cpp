#include <gtest/gtest.h>

#include <system_error>

#include "engine/model/ProxyError.h"
#include "engine/model/UpstreamTarget.h"

namespace vorlane {
namespace {

std::string validationMessage(const ProxySettings& settings) {
    try {
        settings.validate();
        return "";
    } catch (const ProxyError& error) {
        EXPECT_FALSE(error.destination());
        return error.message();
    }
}

TEST(ProxySettingsTest, ValidationTable) {
    const std::string longName(256, 'a');
    std::string twoByteLetters;
    for (int i = 0; i < 128; ++i) twoByteLetters += "\u00e9";  // 128 characters, 256 bytes
    const struct {
        ProxySettings settings;
        const char* message;
    } cases[] = {
        {{"", 1080, longName, "", ProxyKind::socks5}, "enter the proxy address and port"},
        {{"h", 0, "", "", ProxyKind::socks5}, "enter the proxy address and port"},
        {{" ", 1080, "", "", ProxyKind::socks5}, ""},
        {{"h", 1080, std::string(255, 'a'), "", ProxyKind::socks5}, ""},
        {{"h", 1080, longName, "", ProxyKind::socks5}, "login or password is longer than 255 bytes"},
        {{"h", 1080, twoByteLetters, "", ProxyKind::socks5}, "login or password is longer than 255 bytes"},
        {{"h", 1080, "u", longName, ProxyKind::http}, "login or password is longer than 255 bytes"},
        {{"h", 1080, "", "pw", ProxyKind::http}, "a password requires a login"},
        {{"h", 1080, "u", "", ProxyKind::http}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(validationMessage(c.settings), c.message) << c.settings.host;
}

TEST(ProxySettingsTest, KindsAreExactText) {
    EXPECT_EQ(proxyKindFromRawValue("http"), ProxyKind::http);
    EXPECT_EQ(proxyKindFromRawValue("socks5"), ProxyKind::socks5);
    for (const char* bad : {"HTTP", "https", "", "SOCKS5"}) EXPECT_FALSE(proxyKindFromRawValue(bad)) << bad;
    EXPECT_THROW(json::decode<ProxyKind>(Json("HTTP")), json::DecodeError);
}

TEST(ProxySettingsTest, DestinationErrors) {
    EXPECT_FALSE(ProxyError::isDestinationError(std::system_error(std::make_error_code(std::errc::connection_refused))));
    EXPECT_FALSE(ProxyError::isDestinationError(ProxyError("x")));
    EXPECT_TRUE(ProxyError::isDestinationError(ProxyError("x", true)));
    EXPECT_TRUE(ProxyError::isDestinationError(std::make_exception_ptr(ProxyError("x", true))));
    EXPECT_FALSE(ProxyError::isDestinationError(std::exception_ptr()));
}

TEST(ProxySettingsTest, TargetsCompareByCaseAndEveryField) {
    EXPECT_NE(UpstreamTarget::direct("h", 1), UpstreamTarget::bypass("h", 1));
    const ProxySettings a{"p", 1080, "u", "one", ProxyKind::socks5};
    ProxySettings b = a;
    b.password = "two";
    EXPECT_NE(UpstreamTarget::proxy(a, "h", 1), UpstreamTarget::proxy(b, "h", 1));
    EXPECT_EQ(UpstreamTarget::proxy(a, "h", 1), UpstreamTarget::proxy(a, "h", 1));
}

}  // namespace
}  // namespace vorlane
