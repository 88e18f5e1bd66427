// The daemon's configuration file: the around-VPN probe's address, 1.1.1.1:443 unless named.
#include <gtest/gtest.h>

#include "extension/ExtensionConfig.h"

namespace vorlane {
namespace {

TEST(ExtensionConfigTest, TheAroundVPNProbeIsConfigurable) {
    const struct {
        const char* file;
        const char* host;
        std::uint16_t port;
    } valid[] = {
        {R"({"engineVersion": 10})", "1.1.1.1", 443},
        {R"({"engineVersion": 10, "bypassProbe": null})", "1.1.1.1", 443},
        {R"({"engineVersion": 10, "bypassProbe": "192.0.2.9:8443"})", "192.0.2.9", 8443},
        {R"({"engineVersion": 10, "bypassProbe": "[2001:db8::9]:443"})", "2001:db8::9", 443},
    };
    for (const auto& c : valid) {
        const auto config = ExtensionConfig::parse(c.file);
        EXPECT_EQ(config.bypassProbeHost, c.host) << c.file;
        EXPECT_EQ(config.bypassProbePort, c.port) << c.file;
    }
    for (const char* bad : {"\"1.1.1.1\"", "\"probe.example:443\"", "\"1.1.1.1:0\"", "\"1.1.1.1:70000\"",
                            "\"1.1.1.1:443x\"", "\"2001:db8::9:443\"", "443"}) {
        EXPECT_THROW(ExtensionConfig::parse(std::string(R"({"engineVersion": 10, "bypassProbe": )") + bad + "}"),
                     json::DecodeError)
            << bad;
    }
}

}  // namespace
}  // namespace vorlane
