// The DNS relay on the test flow source: UDP batches and TCP length framing, its faults, the
// idle limit and closing once. The UDP cases run on a flow the relay reads and on one that
// hands each batch over as it comes (as the Linux source does).
#include <atomic>
#include <memory>
#include <system_error>

#include <gtest/gtest.h>

#include "engine/traffic/DirectResolver.h"
#include "extension/DNSRelay.h"
#include "extension/tests/FlowTestSupport.h"
#include "extension/tests/TestFlows.h"

namespace vorlane {
namespace {

using namespace testsupport;

Bytes query(std::string_view host) { return *DirectResolver::buildQuery(host, 0x1234); }

Bytes framed(const Bytes& message, std::optional<std::size_t> length = std::nullopt) {
    const std::size_t size = length.value_or(message.size());
    Bytes out{static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size & 0xFF)};
    // GCC 12 at -O3 takes this insert for a copy past the end of the 2-byte vector it grows
    // (-Warray-bounds, then -Wstringop-overread, on the reallocating path of vector::insert);
    // the insert reallocates before it copies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    out.insert(out.end(), message.begin(), message.end());
#pragma GCC diagnostic pop
    return out;
}

HostEndpoint dnsServer(std::string port = "53") { return HostEndpoint{"192.0.2.53", std::move(port)}; }

class DNSRelayTest : public ::testing::Test {
protected:
    std::shared_ptr<DNSRelay> relayFor(std::shared_ptr<AppProxyFlow> flow) {
        return std::make_shared<DNSRelay>(std::move(flow), dns, [this] { ++finished; }, [this] { return uptime.load(); });
    }
    std::shared_ptr<TestUDPFlow> udpFlow(bool handsOver = false) {
        return std::make_shared<TestUDPFlow>(io.executor(), FlowMetadata{}, std::nullopt, handsOver);
    }
    std::shared_ptr<TestTCPFlow> tcpFlow() {
        return std::make_shared<TestTCPFlow>(io.executor(), HostEndpoint{"192.0.2.53", "53"});
    }
    // The placeholder address in an A answer (its last four bytes).
    static std::string answeredAddress(const Bytes& answer) {
        const auto n = answer.size();
        return std::to_string(answer[n - 4]) + "." + std::to_string(answer[n - 3]) + "." +
               std::to_string(answer[n - 2]) + "." + std::to_string(answer[n - 1]);
    }

    IOThread io;
    ProxyDNS dns;
    std::atomic<int> finished{0};
    std::atomic<double> uptime{500};
};

// The UDP cases, with the flow read (false) or handing its batches over (true).
class DNSRelayDatagramTest : public DNSRelayTest, public ::testing::WithParamInterface<bool> {
protected:
    std::shared_ptr<TestUDPFlow> udpFlow() { return DNSRelayTest::udpFlow(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(ReadOrHandedOver, DNSRelayDatagramTest, ::testing::Bool(),
                         [](const auto& instance) { return instance.param ? "HandedOver" : "Read"; });

TEST_P(DNSRelayDatagramTest, AnswersAFullBatchInOneWriteFromTheQueriedEndpoints) {
    auto flow = udpFlow();
    auto relay = relayFor(flow);
    relay->start(io.executor());
    DatagramBatch batch;
    for (int i = 0; i < 64; ++i) {
        batch.datagrams.push_back(query("host" + std::to_string(i) + ".test"));
        batch.endpoints.push_back(HostEndpoint{"192.0.2." + std::to_string(i), "53"});
    }
    flow->appSends(batch);
    ASSERT_TRUE(flow->waitUntil([&] { return !flow->writes().empty(); }));
    flow->appFinishes();
    ASSERT_TRUE(flow->waitClosed());

    const auto writes = flow->writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].endpoints, batch.endpoints);
    ASSERT_EQ(writes[0].datagrams.size(), 64u);
    EXPECT_EQ(answeredAddress(writes[0].datagrams[0]), dns.address("host0.test"));
    EXPECT_EQ(answeredAddress(writes[0].datagrams[63]), dns.address("host63.test"));
    EXPECT_TRUE(flow->opened());
    EXPECT_EQ(flow->readClose(), "(no error)");
    EXPECT_TRUE(flow->waitUntil([&] { return finished.load() == 1; }));
}

// A query for one name given as its labels as they go on the wire (a label may hold any byte).
Bytes queryOfLabels(const std::vector<std::string>& labels) {
    Bytes bytes{0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
    for (const auto& label : labels) {
        bytes.push_back(static_cast<std::uint8_t>(label.size()));
        bytes.insert(bytes.end(), label.begin(), label.end());
    }
    bytes.insert(bytes.end(), {0, 0, 1, 0, 1});  // the closing zero, A, IN
    return bytes;
}

// A query whose name is only a pointer to `name` written after the question.
Bytes compressedQuery(std::string_view name) {
    Bytes bytes{0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0xC0, 18, 0, 1, 0, 1};
    const Bytes written = query(name);
    bytes.insert(bytes.end(), written.begin() + 12, written.end() - 4);
    return bytes;
}

// Given the names it answers, the relay answers those and passes every other question on to
// the server it was sent to, untouched; so too a question it cannot read as the kernel's look at
// questions reads one, whatever name it may carry: the same question takes the same road
// whether the kernel sent it here or let it go.
TEST_P(DNSRelayDatagramTest, WithClaimsOnlyTheClaimedNamesAreAnsweredAndTheRestPassOn) {
    auto flow = udpFlow();
    auto relay = std::make_shared<DNSRelay>(flow, dns, [this] { ++finished; }, [this] { return uptime.load(); },
                                            [](const std::string& name) { return name.ends_with("claimed.test"); });
    relay->start(io.executor());
    const Bytes passedOn[] = {
        query("plain.test"),
        {0x12, 0x34, 0x01},                                 // too short for a question
        compressedQuery("www.claimed.test"),                // a pointer to a claimed name
        queryOfLabels({"www.claimed", "test"}),             // a dot inside a label
        queryOfLabels({"caf\xc3\xa9", "claimed", "test"}),  // a byte outside ASCII
        queryOfLabels({"a b", "claimed", "test"}),          // a space
    };
    DatagramBatch batch;
    batch.datagrams = {query("www.claimed.test")};
    batch.endpoints = {dnsServer()};
    for (const auto& datagram : passedOn) {
        batch.datagrams.push_back(datagram);
        batch.endpoints.push_back(HostEndpoint{"192.0.2.54", "53"});
    }
    flow->appSends(batch);
    ASSERT_TRUE(flow->waitUntil([&] { return !flow->writes().empty() && flow->passedOn().size() == std::size(passedOn); }));
    flow->appFinishes();
    ASSERT_TRUE(flow->waitClosed());

    const auto writes = flow->writes();
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_EQ(writes[0].datagrams.size(), 1u);
    EXPECT_EQ(answeredAddress(writes[0].datagrams[0]), dns.address("www.claimed.test"));
    EXPECT_EQ(writes[0].endpoints, std::vector<std::optional<HostEndpoint>>{dnsServer()});
    const auto passed = flow->passedOn();
    for (std::size_t i = 0; i < std::size(passedOn); ++i)
        EXPECT_EQ(passed[i], std::pair(passedOn[i], HostEndpoint{"192.0.2.54", "53"})) << i;
    EXPECT_EQ(flow->readClose(), "(no error)");
    // A relay that answers every name (a pinned app's) still follows a pointer.
    EXPECT_TRUE(dns.answer(compressedQuery("www.claimed.test")));
}

TEST_P(DNSRelayDatagramTest, AFaultyBatchClosesTheFlowAndWritesNoneOfItsAnswers) {
    auto batchOf = [](std::size_t count, std::vector<std::optional<HostEndpoint>> endpoints = {}) {
        DatagramBatch batch;
        for (std::size_t i = 0; i < count; ++i) batch.datagrams.push_back(query("a.test"));
        batch.endpoints = endpoints.empty() ? std::vector<std::optional<HostEndpoint>>(count, dnsServer()) : endpoints;
        return batch;
    };
    const std::string posix43 = std::make_error_code(std::errc::protocol_not_supported).message();
    struct Row {
        const char* what;
        DatagramBatch batch;
        std::string error;
    };
    std::vector<Row> rows = {
        {"65 datagrams", batchOf(65), "invalid DNS packet"},
        {"more endpoints than datagrams", batchOf(2, {dnsServer(), dnsServer(), dnsServer()}), "invalid DNS packet"},
        {"one datagram to port 5353", batchOf(3, {dnsServer(), dnsServer("5353"), dnsServer()}), posix43},
        {"an endpoint that is no host", batchOf(2, {dnsServer(), std::nullopt}), posix43},
        {"a malformed query", DatagramBatch{{query("a.test"), Bytes{1, 2, 3}}, {dnsServer(), dnsServer()}},
         "invalid DNS request"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto flow = udpFlow();
        relayFor(flow)->start(io.executor());
        flow->appSends(row.batch);
        ASSERT_TRUE(flow->waitClosed());
        EXPECT_EQ(flow->readClose(), row.error);
        EXPECT_EQ(flow->writeClose(), row.error);
        EXPECT_TRUE(flow->writes().empty());
    }
    // The POSIX error is the platform's own error value, code 43 on the app's side.
    auto flow = udpFlow();
    relayFor(flow)->start(io.executor());
    flow->appSends(batchOf(1, {dnsServer("5353")}));
    ASSERT_TRUE(flow->waitClosed());
    try {
        std::rethrow_exception(flow->readCloseError());
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::protocol_not_supported);
    }
}

TEST_F(DNSRelayTest, TCPMessagesAreAnsweredOneWriteEachInTheOrderTheyComplete) {
    auto flow = tcpFlow();
    relayFor(flow)->start(io.executor());
    // Two whole messages in one read, then a third whose prefix and body arrive apart.
    Bytes two = framed(query("one.test"));
    const Bytes second = framed(query("two.test"));
    two.insert(two.end(), second.begin(), second.end());
    flow->appSends(two);
    ASSERT_TRUE(flow->waitUntil([&] { return flow->writes().size() == 2; }));
    const Bytes third = framed(query("three.test"));
    flow->appSends(Bytes(third.begin(), third.begin() + 1));
    flow->appSends(Bytes(third.begin() + 1, third.begin() + 5));
    ASSERT_TRUE(flow->waitUntil([&] { return flow->reads() >= 4; }));
    EXPECT_EQ(flow->writes().size(), 2u);
    flow->appSends(Bytes(third.begin() + 5, third.end()));
    ASSERT_TRUE(flow->waitUntil([&] { return flow->writes().size() == 3; }));
    flow->appFinishes();
    ASSERT_TRUE(flow->waitClosed());
    EXPECT_EQ(flow->readClose(), "(no error)");

    const auto writes = flow->writes();
    const char* names[] = {"one.test", "two.test", "three.test"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        const std::size_t length = (std::size_t{writes[i][0]} << 8) | writes[i][1];
        EXPECT_EQ(length + 2, writes[i].size());
        EXPECT_EQ(answeredAddress(writes[i]), dns.address(names[i]));
    }
}

TEST_F(DNSRelayTest, TCPLengthsAreJudgedAsSoonAsTheirPrefixArrives) {
    struct Row {
        const char* what;
        Bytes sent;
        std::optional<std::string> error;  // none: still open, waiting for the body
    };
    const std::vector<Row> rows = {
        {"length 0", Bytes{0x00, 0x00}, "invalid DNS request length"},
        {"length 4097, body not sent", Bytes{0x10, 0x01}, "invalid DNS request length"},
        {"length 4096, body not sent", Bytes{0x10, 0x00}, std::nullopt},
        {"a complete but malformed message", framed(Bytes{1, 2, 3}), "invalid DNS request"},
        {"more than 128 KiB buffered", framed(Bytes(0x20000, 0), 4000), "DNS request too large"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto flow = tcpFlow();
        relayFor(flow)->start(io.executor());
        flow->appSends(row.sent);
        if (row.error) {
            ASSERT_TRUE(flow->waitClosed());
            EXPECT_EQ(flow->readClose(), *row.error);
        } else {
            ASSERT_TRUE(flow->waitUntil([&] { return flow->reads() >= 2; }));
            EXPECT_FALSE(flow->closed());
            flow->appFinishes();
            ASSERT_TRUE(flow->waitClosed());
        }
        EXPECT_TRUE(flow->writes().empty());
    }
}

TEST_P(DNSRelayDatagramTest, IsIdleThirtySecondsAfterItsLastReadAndNeverOnceClosed) {
    auto flow = udpFlow();
    auto relay = relayFor(flow);
    relay->start(io.executor());
    EXPECT_FALSE(relay->isIdle(529.9));
    EXPECT_TRUE(relay->isIdle(530.0));

    // A read moves the mark; an answer written does not.
    uptime = 520;
    flow->appSends(DatagramBatch{{query("a.test")}, {dnsServer()}});
    ASSERT_TRUE(flow->waitUntil([&] { return !flow->writes().empty(); }));
    EXPECT_FALSE(relay->isIdle(549.9));
    EXPECT_TRUE(relay->isIdle(550.0));

    relay->close(RuleError("DNS timed out"));
    EXPECT_FALSE(relay->isIdle(10'000));
}

TEST_P(DNSRelayDatagramTest, ClosesOnceWithTheFirstError) {
    auto flow = udpFlow();
    auto relay = relayFor(flow);
    relay->start(io.executor());
    relay->close(RuleError("app mode changed"));
    relay->close(RuleError("DNS timed out"));
    relay->close(std::nullopt);
    ASSERT_TRUE(flow->waitClosed());
    EXPECT_EQ(flow->readClose(), "app mode changed");
    EXPECT_EQ(flow->writeClose(), "app mode changed");
    // The serving task ends on the closed flow without a second finish: it holds the relay
    // until it has ended, so once nothing holds it the count is final.
    const std::weak_ptr<DNSRelay> held = relay;
    relay.reset();
    ASSERT_TRUE(flow->waitUntil([&] { return held.expired(); }));
    EXPECT_EQ(finished.load(), 1);
}

TEST_F(DNSRelayTest, AnAppThatClosesWithoutAQueryEndsTheRelayWithoutAnError) {
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "TCP" : "UDP");
        finished = 0;
        std::shared_ptr<AppProxyFlow> flow;
        if (tcp) {
            auto stream = tcpFlow();
            stream->appFinishes();
            flow = stream;
        } else {
            auto datagrams = udpFlow();
            datagrams->appFinishes();
            flow = datagrams;
        }
        relayFor(flow)->start(io.executor());
        auto* record = dynamic_cast<FlowRecord*>(flow.get());
        ASSERT_TRUE(record->waitClosed());
        EXPECT_EQ(record->readClose(), "(no error)");
        EXPECT_EQ(record->writeClose(), "(no error)");
        EXPECT_TRUE(record->waitUntil([&] { return finished.load() == 1; }));
    }
}

}  // namespace
}  // namespace vorlane
