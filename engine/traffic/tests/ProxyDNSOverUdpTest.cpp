// The placeholder answers as a real resolver client sees them: `dig` against a UDP socket on
// 127.0.0.1 whose replies come from ProxyDNS::answer.

#include <gtest/gtest.h>

#include "engine/traffic/ProxyDNS.h"
#include "testkit/PlaceholderDnsServer.h"
#include "testkit/Subprocess.h"

namespace vorlane {
namespace {

testkit::CommandResult dig(std::uint16_t port, std::vector<std::string> extra) {
    std::vector<std::string> argv = {"dig", "@127.0.0.1", "-p", std::to_string(port), "+tries=1", "+time=3"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return testkit::runCommand(argv, std::chrono::seconds(10));
}

TEST(ProxyDNSOverUdpTest, DigSeesPlaceholderAnswers) {
    ProxyDNS dns;
    testkit::PlaceholderDnsServer server(dns);

    auto first = dig(server.port(), {"+short", "Shop.Sample.TEST"});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(first.output, "198.18.64.1\n");
    EXPECT_EQ(dig(server.port(), {"+short", "second.test"}).output, "198.18.64.2\n");
    EXPECT_EQ(dig(server.port(), {"+short", "shop.sample.test"}).output, "198.18.64.1\n");

    // The full answer: status, flags, the echoed question and the 5-second record. dig adds an
    // EDNS record by default; the reply carries none.
    const auto full = dig(server.port(), {"Shop.Sample.TEST", "A"});
    EXPECT_NE(full.output.find("status: NOERROR"), std::string::npos) << full.output;
    EXPECT_NE(full.output.find("flags: qr rd ra; QUERY: 1, ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 0"), std::string::npos)
        << full.output;
    EXPECT_NE(full.output.find(";Shop.Sample.TEST.\t\tIN\tA"), std::string::npos) << full.output;
    EXPECT_NE(full.output.find("Shop.Sample.TEST.\t5\tIN\tA\t198.18.64.1"), std::string::npos) << full.output;

    const auto v6 = dig(server.port(), {"+norecurse", "third.test", "AAAA"});
    EXPECT_NE(v6.output.find("status: NOERROR"), std::string::npos) << v6.output;
    EXPECT_NE(v6.output.find("flags: qr ra; QUERY: 1, ANSWER: 0"), std::string::npos) << v6.output;

    const auto chaos = dig(server.port(), {"version.bind", "TXT", "CH"});
    EXPECT_NE(chaos.output.find("status: REFUSED"), std::string::npos) << chaos.output;
    EXPECT_EQ(dns.domain("198.18.64.3"), std::nullopt);  // neither handed out a slot
    EXPECT_EQ(server.malformed(), 0);
}

}  // namespace
}  // namespace vorlane
