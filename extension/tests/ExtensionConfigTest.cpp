// The daemon's configuration file: the around-VPN probe's address, 1.1.1.1:443 unless named.
#include <gtest/gtest.h>

#include "extension/ExtensionConfig.h"
#include "testkit/ExtensionConfigText.h"

namespace vorlane {
namespace {

TEST(ExtensionConfigTest, TheAroundVPNProbeIsConfigurable) {
    const struct {
        std::string file;
        const char* host;
        std::uint16_t port;
    } valid[] = {
        {testkit::extensionConfigText(), "1.1.1.1", 443},
        {testkit::extensionConfigText({{"bypassProbe", nullptr}}), "1.1.1.1", 443},
        {testkit::extensionConfigText({{"bypassProbe", "192.0.2.9:8443"}}), "192.0.2.9", 8443},
        {testkit::extensionConfigText({{"bypassProbe", "[2001:db8::9]:443"}}), "2001:db8::9", 443},
    };
    for (const auto& c : valid) {
        const auto config = ExtensionConfig::parse(c.file);
        EXPECT_EQ(config.bypassProbeHost, c.host) << c.file;
        EXPECT_EQ(config.bypassProbePort, c.port) << c.file;
    }
    for (const char* bad : {"\"1.1.1.1\"", "\"probe.example:443\"", "\"1.1.1.1:0\"", "\"1.1.1.1:70000\"",
                            "\"1.1.1.1:443x\"", "\"2001:db8::9:443\"", "443"}) {
        EXPECT_THROW(ExtensionConfig::parse(testkit::extensionConfigText({{"bypassProbe", json::parse(bad)}})),
                     json::DecodeError)
            << bad;
    }
}

}  // namespace
}  // namespace vorlane
