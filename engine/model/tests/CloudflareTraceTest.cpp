#include <gtest/gtest.h>

#include "engine/model/CloudflareTrace.h"

namespace vorlane {
namespace {

using CloudflareTrace::Result;

TEST(CloudflareTraceTest, ReadsAddressAndCountry) {
    const char* page =
        "fl=123abc\nh=www.example.com\nip=203.0.113.7\nts=1767225600.123\nvisit_scheme=https\n"
        "uag=Vorlane\ncolo=AMS\nsliver=none\nhttp=http/2\nloc=nl\ntls=TLSv1.3\nsni=plaintext\nwarp=off\n";
    EXPECT_EQ(CloudflareTrace::parse(page), (Result{"203.0.113.7", "NL"}));
}

TEST(CloudflareTraceTest, ParsingQuirks) {
    struct Case {
        const char* text;
        Result expected;
    };
    const Case cases[] = {
        {"", {}},
        {"garbage without pairs", {}},
        {"ip=1.2.3.4\nloc=XX", {"1.2.3.4", std::nullopt}},
        {"ip=1.2.3.4\nloc=NLD", {"1.2.3.4", std::nullopt}},
        {"ip=1.2.3.4\nloc=N", {"1.2.3.4", std::nullopt}},
        {"loc=de", {std::nullopt, "DE"}},
        {"loc=xx", {std::nullopt, "XX"}},  // only the exact text "XX" means unknown
        {"ip=1.2.3.4\r\nloc=DE\r\n", {"1.2.3.4", "DE"}},
        {"ip=1.2.3.4\rloc=DE", {"1.2.3.4", "DE"}},
        {"ip=1.2.3.4\xC2\x85loc=DE", {"1.2.3.4", "DE"}},          // NEL
        {"ip=1.2.3.4\xE2\x80\xA8loc=DE", {"1.2.3.4", "DE"}},      // LINE SEPARATOR
        {"ip=1.2.3.4\xE2\x80\xA9loc=DE\x0B\x0C", {"1.2.3.4", "DE"}},  // PARAGRAPH SEPARATOR, VT, FF
        {"\n\n\nip=1.2.3.4\n\n", {"1.2.3.4", std::nullopt}},
        {"ip\nloc=DE", {std::nullopt, "DE"}},              // no "="
        {"=ip\nip=", {std::nullopt, std::nullopt}},        // only a leading "=", nothing after the "="
        {"==ip=1.2.3.4", {"1.2.3.4", std::nullopt}},       // leading "=" skipped
        {"ip==1.2.3.4", {"=1.2.3.4", std::nullopt}},       // the value may begin with "="
        {"ip=a=b=c", {"a=b=c", std::nullopt}},
        {"ip =1.2.3.4\n ip=5.6.7.8", {std::nullopt, std::nullopt}},  // nothing is trimmed
        {"ip=1.1.1.1\nip=2.2.2.2", {"2.2.2.2", std::nullopt}},       // the later line wins
        {"ip=not an address", {"not an address", std::nullopt}},
        {"loc=\xC3\xA9\xC3\xA9", {std::nullopt, "\xC3\x89\xC3\x89"}},  // two characters, upper-cased
        {"loc=e\xCC\x81\xC3\xA9", {std::nullopt, "E\xCC\x81\xC3\x89"}},  // e + combining accent is one character
    };
    for (const auto& c : cases) {
        const auto result = CloudflareTrace::parse(c.text);
        EXPECT_EQ(result.ip, c.expected.ip) << c.text;
        EXPECT_EQ(result.country, c.expected.country) << c.text;
    }
}

}  // namespace
}  // namespace vorlane
