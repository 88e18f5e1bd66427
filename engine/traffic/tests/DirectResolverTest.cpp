#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/udp.hpp>
#include <asio/use_awaitable.hpp>

#include "engine/model/ProxyError.h"
#include "engine/traffic/DirectResolver.h"
#include "engine/traffic/PhysicalNetwork.h"
#include "testkit/AsyncRun.h"
#include "testkit/ManualClock.h"

namespace vorlane {
namespace {

struct Record {
    std::uint16_t type;
    std::uint32_t timeToLive;
    Bytes data;
};

void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, static_cast<std::uint16_t>(v >> 16));
    put16(b, static_cast<std::uint16_t>(v));
}
Bytes a(int w, int x, int y, int z) {
    return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
            static_cast<std::uint8_t>(z)};
}

// A reply to `query`: its header and question, then the records (owner name as a pointer).
Bytes reply(const Bytes& query, const std::vector<Record>& records, std::uint8_t code = 0) {
    Bytes out = query;
    out[2] = static_cast<std::uint8_t>(out[2] | 0x80);
    out[3] = static_cast<std::uint8_t>((out[3] & 0xF0) | code);
    out[6] = 0;
    out[7] = static_cast<std::uint8_t>(records.size());
    for (const auto& r : records) {
        put16(out, 0xC00C);
        put16(out, r.type);
        put16(out, 1);
        put32(out, r.timeToLive);
        put16(out, static_cast<std::uint16_t>(r.data.size()));
        out.insert(out.end(), r.data.begin(), r.data.end());
    }
    return out;
}

Bytes query(std::string_view host) { return *DirectResolver::buildQuery(host, 0x1234); }

TEST(DirectResolverMessageTest, QueryLayout) {
    const Bytes expected = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 4, 's', 'h', 'o', 'p', 4, 't', 'e', 's',
                            't', 0, 0, 1, 0, 1};
    EXPECT_EQ(query("shop..test."), expected);
    EXPECT_EQ(query("").size(), 17u);  // the root name
    EXPECT_EQ(query("..."), query(""));
    EXPECT_FALSE(DirectResolver::buildQuery(std::string(64, 'a') + ".test", 1));
    EXPECT_TRUE(DirectResolver::buildQuery(std::string(63, 'a') + ".test", 1));
    std::string longName;
    for (int i = 0; i < 8; ++i) longName += std::string(63, 'b') + ".";
    EXPECT_FALSE(DirectResolver::buildQuery(longName, 1));  // over 512 bytes
}

TEST(DirectResolverMessageTest, Answers) {
    const Bytes q = query("shop.sample.test");
    Bytes cname = {3, 'c', 'd', 'n', 0xC0, 0x0C};
    struct Case {
        const char* name;
        Bytes reply;
        std::optional<DirectResolver::Answer> expected;
    };
    Bytes otherId = reply(q, {{1, 60, a(192, 0, 2, 1)}});
    otherId[1] = 0x35;
    Bytes notResponse = reply(q, {});
    notResponse[2] = 0x01;
    Bytes otherQuestion = reply(query("shop.sample.tesu"), {{1, 60, a(192, 0, 2, 1)}});
    Bytes truncated = reply(q, {{1, 60, a(192, 0, 2, 1)}});
    truncated.pop_back();
    Bytes upperCase = reply(q, {{1, 60, a(192, 0, 2, 1)}});
    upperCase[13] = 'S';
    const Case cases[] = {
        {"CNAME then A", reply(q, {{5, 30, cname}, {1, 120, a(192, 0, 2, 9)}}), DirectResolver::Answer{{"192.0.2.9"}, 120}},
        {"smallest time to live", reply(q, {{1, 120, a(192, 0, 2, 1)}, {1, 60, a(192, 0, 2, 2)}}),
         DirectResolver::Answer{{"192.0.2.1", "192.0.2.2"}, 60}},
        {"placeholders skipped", reply(q, {{1, 10, a(198, 18, 64, 1)}, {1, 99, a(192, 0, 2, 3)}}),
         DirectResolver::Answer{{"192.0.2.3"}, 99}},
        {"only placeholders", reply(q, {{1, 10, a(198, 18, 127, 254)}}), DirectResolver::Answer{{}, 0}},
        {"A of another length skipped", reply(q, {{1, 10, {1, 2, 3}}}), DirectResolver::Answer{{}, 0}},
        {"no answers", reply(q, {}), DirectResolver::Answer{{}, 0}},
        {"all-ones time to live", reply(q, {{1, 0xFFFFFFFF, a(192, 0, 2, 1)}}), DirectResolver::Answer{{"192.0.2.1"}, 0}},
        {"question echoed in another case", upperCase, DirectResolver::Answer{{"192.0.2.1"}, 60}},
        {"response code 3", reply(q, {}, 3), std::nullopt},
        {"another identifier", otherId, std::nullopt},
        {"not a response", notResponse, std::nullopt},
        {"another question", otherQuestion, std::nullopt},
        {"record data past the end", truncated, std::nullopt},
        {"short", Bytes{0x12, 0x34}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DirectResolver::parseAnswer(c.reply, q), c.expected);
    }
}

TEST(DirectResolverMessageTest, SkipName) {
    const Bytes bytes = {3, 'a', 'b', 'c', 0, 0xC0, 0x0C, 0xC0};
    EXPECT_EQ(DirectResolver::skipName(0, bytes), 5u);
    EXPECT_EQ(DirectResolver::skipName(5, bytes), 7u);
    EXPECT_EQ(DirectResolver::skipName(7, bytes), std::nullopt);  // pointer cut short
    EXPECT_EQ(DirectResolver::skipName(8, bytes), std::nullopt);
    EXPECT_EQ(DirectResolver::skipName(0, Bytes{0x40, 1}), std::nullopt);  // 0x40 counts as a length
}

// DNS servers on loopback addresses 127.0.0.N, all on one port; each answers by script.
class DirectResolverTest : public ::testing::Test {
protected:
    using Script = std::function<std::optional<Bytes>(const Bytes& query)>;

    class FixedDNS final : public platform::DNSConfiguration {
    public:
        std::vector<std::string> system, interface;
        std::vector<std::string> systemServers() const override { return system; }
        std::vector<std::string> interfaceServers(const std::string&) const override { return interface; }
    };
    class NoMonitor final : public platform::PathMonitor {
        void start(Handler, FailureHandler) override {}
        void stop() override {}
    };

    asio::io_context context;
    FixedDNS dns;
    NoMonitor monitor;
    testkit::ManualClock clock{Date{100}};
    std::uint16_t port = 0;
    std::map<std::string, int> queries;  // server -> queries received
    std::vector<std::unique_ptr<asio::ip::udp::socket>> sockets;
    std::unique_ptr<PhysicalNetwork> physical;
    std::unique_ptr<DirectResolver> resolver;
    const platform::InterfaceInfo lo{"lo", 1};

    void SetUp() override {
        PhysicalNetwork::Options physicalOptions;
        physicalOptions.fallbackDNS = {"127.0.0.5", "127.0.0.6"};
        physical = std::make_unique<PhysicalNetwork>(monitor, dns, clock, physicalOptions);
        // Find a port free on 127.0.0.1, then hope it is free on the neighbours too.
        asio::ip::udp::socket probe(context, {asio::ip::make_address("127.0.0.1"), 0});
        port = probe.local_endpoint().port();
        probe.close();
        DirectResolver::Options options;
        options.port = port;
        options.timeout = std::chrono::milliseconds(150);
        resolver = std::make_unique<DirectResolver>(*physical, dns, clock, options);
    }

    void serve(const std::string& address, Script script) {
        auto socket = std::make_unique<asio::ip::udp::socket>(
            context, asio::ip::udp::endpoint(asio::ip::make_address(address), port));
        asio::co_spawn(context, answer(*socket, address, std::move(script)), asio::detached);
        sockets.push_back(std::move(socket));
    }

    asio::awaitable<void> answer(asio::ip::udp::socket& socket, std::string address, Script script) {
        for (;;) {
            Bytes buffer(2048);
            asio::ip::udp::endpoint peer;
            const auto size = co_await socket.async_receive_from(asio::buffer(buffer), peer, asio::use_awaitable);
            buffer.resize(size);
            ++queries[address];
            if (const auto out = script(buffer)) {
                co_await socket.async_send_to(asio::buffer(*out), peer, asio::use_awaitable);
            }
        }
    }

    std::vector<std::string> resolve(const std::string& host, std::optional<platform::InterfaceInfo> interface) {
        // The servers stop when the lookup ends, so that the context runs dry.
        auto task = [&]() -> asio::awaitable<std::vector<std::string>> {
            std::exception_ptr failure;
            try {
                auto result = co_await resolver->resolve(host, interface);
                for (auto& socket : sockets) socket->close();
                co_return result;
            } catch (...) {
                failure = std::current_exception();
            }
            for (auto& socket : sockets) socket->close();
            std::rethrow_exception(failure);
        };
        return testkit::runAsync(context, task());
    }
    std::string resolveError(const std::string& host, std::optional<platform::InterfaceInfo> interface) {
        try {
            resolve(host, interface);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }
    void reopen() {
        sockets.clear();
    }

    static Script answering(std::vector<Record> records, std::uint8_t code = 0) {
        return [records, code](const Bytes& q) { return std::optional(reply(q, records, code)); };
    }
    static Script silent() {
        return [](const Bytes&) { return std::optional<Bytes>(); };
    }
};

TEST_F(DirectResolverTest, CachesPerInterfaceAndNameForTheClampedTimeToLive) {
    dns.interface = {"127.0.0.2"};
    dns.system = {"127.0.0.2"};
    serve("127.0.0.2", answering({{1, 2, a(192, 0, 2, 7)}}));
    EXPECT_EQ(resolve("Shop.Sample.TEST", lo), (std::vector<std::string>{"192.0.2.7"}));
    reopen();
    serve("127.0.0.2", answering({{1, 86400, a(192, 0, 2, 8)}}));
    EXPECT_EQ(resolve("shop.sample.test", lo), (std::vector<std::string>{"192.0.2.7"}));  // cached
    EXPECT_EQ(queries["127.0.0.2"], 1);
    // The system key is separate.
    reopen();
    serve("127.0.0.2", answering({{1, 86400, a(192, 0, 2, 8)}}));
    EXPECT_EQ(resolve("shop.sample.test", std::nullopt), (std::vector<std::string>{"192.0.2.8"}));
    EXPECT_EQ(queries["127.0.0.2"], 2);
    // A time to live of 2 s is kept for 5 s; one of a day for 300 s.
    clock.advance(4.9);
    EXPECT_EQ(resolve("shop.sample.test", lo), (std::vector<std::string>{"192.0.2.7"}));
    clock.advance(0.1);
    reopen();
    serve("127.0.0.2", answering({{1, 60, a(192, 0, 2, 9)}}));
    EXPECT_EQ(resolve("shop.sample.test", lo), (std::vector<std::string>{"192.0.2.9"}));
    clock.advance(294);  // 299 s after the day-long answer was stored
    EXPECT_EQ(resolve("shop.sample.test", std::nullopt), (std::vector<std::string>{"192.0.2.8"}));
    EXPECT_EQ(queries["127.0.0.2"], 3);
}

TEST_F(DirectResolverTest, InterfaceServersThenFallbacksNotAlreadyListed) {
    struct Case {
        std::vector<std::string> configured;
        std::vector<std::string> tried;
    };
    const Case cases[] = {
        {{"127.0.0.2", "127.0.0.3", "127.0.0.4"}, {"127.0.0.2", "127.0.0.3", "127.0.0.5", "127.0.0.6"}},
        {{"127.0.0.2", "127.0.0.3", "127.0.0.5"}, {"127.0.0.2", "127.0.0.3", "127.0.0.6"}},
        {{}, {"127.0.0.5", "127.0.0.6"}},
    };
    for (const auto& c : cases) {
        reopen();
        queries.clear();
        dns.interface = c.configured;
        for (int n = 2; n <= 6; ++n) serve("127.0.0." + std::to_string(n), answering({}, 2));
        // The error is the last server's, and names every server asked.
        std::string asked;
        for (const auto& server : c.tried) asked += (asked.empty() ? "" : ", ") + server;
        EXPECT_EQ(resolveError("x.test", lo),
                  "DNS " + c.tried.back() + " answered with an error (code 2); asked " + asked + " over " + lo.name);
        std::map<std::string, int> expected;
        for (const auto& server : c.tried) expected[server] = 1;
        EXPECT_EQ(queries, expected);
    }
}

TEST_F(DirectResolverTest, SystemServersAreTriedThreeAtMost) {
    dns.system = {"127.0.0.2", "198.18.64.9", "fe80::1%eth0", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    EXPECT_EQ(resolver->systemServers(), (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}));
    for (int n = 2; n <= 5; ++n) serve("127.0.0." + std::to_string(n), answering({{1, 60, a(198, 18, 64, 3)}}));
    EXPECT_EQ(resolveError("Only.Placeholders.test", std::nullopt), "DNS returned no address for Only.Placeholders.test");
    EXPECT_EQ(queries, (std::map<std::string, int>{{"127.0.0.2", 1}, {"127.0.0.3", 1}, {"127.0.0.4", 1}}));
    dns.system = {};
    EXPECT_EQ(resolveError("x.test", std::nullopt), "no system DNS server");
}

TEST_F(DirectResolverTest, ErrorTextsOfOneExchange) {
    dns.system = {"127.0.0.2"};
    serve("127.0.0.2", [](const Bytes&) { return std::optional(Bytes{1, 2}); });
    EXPECT_EQ(resolveError("x.test", std::nullopt), "DNS 127.0.0.2 answered with an error (code short)");
    reopen();
    serve("127.0.0.2", [](const Bytes& q) {
        Bytes out = reply(q, {{1, 60, a(192, 0, 2, 1)}});
        out[0] ^= 0xFF;
        return std::optional(out);
    });
    EXPECT_EQ(resolveError("x.test", std::nullopt), "DNS 127.0.0.2 answered with an error (code 0)");
    reopen();
    serve("127.0.0.2", answering({}, 3));
    EXPECT_EQ(resolveError("x.test", std::nullopt), "DNS 127.0.0.2 answered with an error (code 3)");
    reopen();
    queries.clear();
    serve("127.0.0.2", answering({}));
    EXPECT_EQ(resolveError(std::string(64, 'L') + ".test", std::nullopt), "invalid name " + std::string(64, 'l') + ".test");
    EXPECT_TRUE(queries.empty());
}

TEST_F(DirectResolverTest, SilentServersTimeOutOneAfterTheOther) {
    dns.interface = {"127.0.0.2", "127.0.0.3"};
    for (int n = 2; n <= 6; ++n) serve("127.0.0." + std::to_string(n), silent());
    EXPECT_EQ(resolveError("x.test", lo), "DNS 127.0.0.6 did not respond within 2 s; asked 127.0.0.2, 127.0.0.3, "
                                          "127.0.0.5, 127.0.0.6 over " + lo.name);
    reopen();
    serve("127.0.0.2", silent());
    serve("127.0.0.3", answering({{1, 60, a(192, 0, 2, 4)}}));
    EXPECT_EQ(resolve("y.test", lo), (std::vector<std::string>{"192.0.2.4"}));
}

TEST_F(DirectResolverTest, AFullCacheDropsStaleEntriesOrEmpties) {
    dns.system = {"127.0.0.2"};
    serve("127.0.0.2", answering({{1, 5, a(192, 0, 2, 1)}}));
    for (std::size_t i = 0; i < DirectResolver::kCacheLimit; ++i) {
        if (i == 10) clock.advance(10);  // the first ten are stale by the end
        // GCC 12 at -O3 takes this concatenation for an overlapping memcpy of about 2^63 bytes
        // (-Wrestrict on operator+ of a literal and a string, GCC bug 105651); the operands are
        // distinct strings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        resolve("n" + std::to_string(i) + ".test", std::nullopt);
#pragma GCC diagnostic pop
        reopen();
        serve("127.0.0.2", answering({{1, 5, a(192, 0, 2, 1)}}));
    }
    EXPECT_EQ(resolver->cacheSize(), DirectResolver::kCacheLimit);
    resolve("new.test", std::nullopt);
    EXPECT_EQ(resolver->cacheSize(), DirectResolver::kCacheLimit - 10 + 1);
}

}  // namespace
}  // namespace vorlane
