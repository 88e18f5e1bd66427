#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/traffic/ProxyDNS.h"

namespace vorlane {
namespace {

// A query message: header with the given flags byte and question count, then `question`.
Bytes queryMessage(const Bytes& question, std::uint8_t flagsHigh = 0x01, std::uint16_t questions = 1) {
    Bytes out = {0xAB, 0xCD, flagsHigh, 0x20, static_cast<std::uint8_t>(questions >> 8),
                 static_cast<std::uint8_t>(questions), 0, 0, 0, 0, 0, 0};
    // GCC 12 at -O3 takes this insert for a copy past the end of the 12-byte vector it grows
    // (-Warray-bounds, then -Wstringop-overread, on the reallocating path of vector::insert);
    // the insert reallocates before it copies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    out.insert(out.end(), question.begin(), question.end());
#pragma GCC diagnostic pop
    return out;
}

Bytes encodedName(const std::string& name) {
    Bytes out;
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto dot = name.find('.', start);
        const auto end = dot == std::string::npos ? name.size() : dot;
        out.push_back(static_cast<std::uint8_t>(end - start));
        out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(end));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

Bytes question(const std::string& name, std::uint16_t type = 1, std::uint16_t qclass = 1) {
    Bytes out = encodedName(name);
    for (std::uint16_t v : {type, qclass}) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

std::uint16_t at16(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

TEST(ProxyDNSTest, AnswersAQueryByteForByte) {
    ProxyDNS dns;
    const auto q = question("Shop.Sample.TEST");
    const auto reply = dns.answer(queryMessage(q));
    ASSERT_TRUE(reply);
    Bytes expected = {0xAB, 0xCD, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0};
    expected.insert(expected.end(), q.begin(), q.end());
    for (std::uint8_t b : {0xC0, 0x0C, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x04, 198, 18, 64, 1})
        expected.push_back(b);
    EXPECT_EQ(*reply, expected);

    // Same name in another case: same address. A new name: the next slot.
    EXPECT_EQ(dns.address("shop.sample.test"), "198.18.64.1");
    const auto second = dns.answer(queryMessage(question("other.test"), 0x00));
    ASSERT_TRUE(second);
    EXPECT_EQ(at16(*second, 2), 0x8080);  // no RD in the query, none in the reply
    EXPECT_EQ(Bytes(second->end() - 4, second->end()), (Bytes{198, 18, 64, 2}));
    EXPECT_EQ(dns.realHost("198.18.64.2"), "other.test");
    EXPECT_EQ(dns.realHost("::ffff:198.18.64.1"), "shop.sample.test");
}

TEST(ProxyDNSTest, OtherTypesAndClasses) {
    struct Case {
        const char* what;
        std::uint16_t type, qclass;
        std::uint8_t flagsHigh;
        std::uint16_t flags;
    };
    const Case cases[] = {
        {"AAAA", 28, 1, 0x01, 0x8180},
        {"AAAA without RD", 28, 1, 0x00, 0x8080},
        {"class CH, type A", 1, 3, 0x01, 0x8185},
        {"class CH, type TXT", 16, 3, 0x00, 0x8085},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProxyDNS dns;
        const auto q = question("a.test", c.type, c.qclass);
        const auto reply = dns.answer(queryMessage(q, c.flagsHigh));
        ASSERT_TRUE(reply);
        EXPECT_EQ(at16(*reply, 2), c.flags);
        EXPECT_EQ(at16(*reply, 6), 0);  // no answer
        EXPECT_EQ(reply->size(), 12 + q.size());
        EXPECT_FALSE(dns.domain("198.18.64.1"));  // no slot handed out
    }
}

TEST(ProxyDNSTest, MalformedQueriesGetNoReplyAndChangeNothing) {
    const Bytes good = question("a.test");
    auto withBytes = [](Bytes q, std::size_t at, std::uint8_t value) {
        q[at] = value;
        return q;
    };
    struct Case {
        const char* what;
        Bytes message;
    };
    Bytes oversized = queryMessage(good);
    oversized.resize(4097, 0);
    const Case cases[] = {
        {"11 bytes", Bytes(11, 0)},
        {"4097 bytes", oversized},
        {"QR set", queryMessage(good, 0x81)},
        {"opcode 1", queryMessage(good, 0x08)},
        {"no question", queryMessage(good, 0x01, 0)},
        {"two questions", queryMessage(good, 0x01, 2)},
        {"header only", queryMessage({})},
        {"root name", queryMessage({0, 0, 1, 0, 1})},
        {"label of 64 bytes", queryMessage(question(std::string(64, 'a') + ".test"))},
        {"label with a space", queryMessage(question("a b.test"))},
        {"label with a non-ASCII byte", queryMessage(question("caf\xC3\xA9.test"))},
        {"label past the end", queryMessage({5, 'a', 'b'})},
        {"label 0x40", withBytes(queryMessage(good), 12, 0x40)},
        {"label 0x80", withBytes(queryMessage(good), 12, 0x80)},
        {"type and class cut short", queryMessage({1, 'a', 0, 0, 1, 0})},
        {"name without its end", queryMessage({1, 'a'})},
        {"pointer to itself", queryMessage({0xC0, 12, 0, 1, 0, 1})},
        {"pointers to each other", queryMessage({0xC0, 14, 0xC0, 12, 0, 1, 0, 1})},
        {"pointer beyond the end", queryMessage({0xC0, 0xFF, 0, 1, 0, 1})},
        {"pointer cut short", queryMessage({0xC0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProxyDNS dns;
        EXPECT_FALSE(dns.answer(c.message));
        EXPECT_EQ(dns.address("probe.test"), "198.18.64.1");  // nothing was handed out
    }
}

TEST(ProxyDNSTest, NameLengthLimit) {
    // Four labels of 62 bytes plus one of 1: 4*63 + 2 = 254; one byte less is 253.
    const std::string label(62, 'x');
    const std::string base = label + "." + label + "." + label + "." + label;
    ProxyDNS dns;
    EXPECT_TRUE(dns.answer(queryMessage(question(base))));               // 252
    EXPECT_FALSE(dns.answer(queryMessage(question(base + ".y"))));       // 254
    const std::string shorter = label + "." + label + "." + label + "." + std::string(61, 'x') + ".y";
    EXPECT_TRUE(dns.answer(queryMessage(question(shorter))));            // 253
}

TEST(ProxyDNSTest, FollowsPointersAndRepliesUncompressed) {
    // The question is a pointer to a name placed after it; type and class follow the pointer.
    Bytes q = {0xC0, 18, 0, 1, 0, 1};
    const Bytes target = encodedName("Far.Example");
    q.insert(q.end(), target.begin(), target.end());
    ProxyDNS dns;
    const auto reply = dns.answer(queryMessage(q));
    ASSERT_TRUE(reply);
    const Bytes name = encodedName("Far.Example");
    EXPECT_TRUE(std::equal(name.begin(), name.end(), reply->begin() + 12));
    EXPECT_EQ(at16(*reply, 12 + name.size()), 1);
    EXPECT_EQ(at16(*reply, 6), 1);
    EXPECT_EQ(dns.realHost("198.18.64.1"), "far.example");

    // A label followed by a pointer back to an earlier name in the message.
    Bytes mixed = {3, 'w', 'w', 'w', 0xC0, 22, 0, 1, 0, 1, 4, 't', 'e', 's', 't', 0};
    const auto second = dns.answer(queryMessage(mixed));
    ASSERT_TRUE(second);
    EXPECT_EQ(dns.realHost("198.18.64.2"), "www.test");
}

TEST(ProxyDNSTest, RingEvictsTheOldestDomain) {
    ProxyDNS dns(3);
    EXPECT_EQ(dns.address("one.test"), "198.18.64.1");
    EXPECT_EQ(dns.address("two.test"), "198.18.64.2");
    EXPECT_EQ(dns.address("three.test"), "198.18.64.3");
    EXPECT_EQ(dns.address("two.test"), "198.18.64.2");  // reuse does not refresh the ring
    EXPECT_EQ(dns.address("four.test"), "198.18.64.1");
    EXPECT_EQ(dns.realHost("198.18.64.1"), "four.test");
    EXPECT_EQ(dns.address("one.test"), "198.18.64.2");  // evicts two.test
    EXPECT_EQ(dns.realHost("198.18.64.2"), "one.test");
    EXPECT_EQ(dns.address("two.test"), "198.18.64.3");

    EXPECT_TRUE(ProxyDNS::isPlaceholder("198.18.64.5"));
    EXPECT_THROW(dns.realHost("198.18.64.5"), ProxyDNS::MappingError);
    try {
        dns.realHost("198.18.64.5");
    } catch (const ProxyDNS::MappingError& error) {
        EXPECT_EQ(error, ProxyDNS::MappingError(ProxyDNS::MappingError::staleAddress));
        EXPECT_STREQ(error.what(), "stale DNS address; the app will retry");
    }
}

// Each address remembers the user and the app route of theirs whose lookup it answered, while
// its slot holds that name: an answer of no route leaves the route alone, two routes of one
// user make it no one route's, and a second user makes it no one's at all.
TEST(ProxyDNSTest, KeepsTheUserAndRouteEachAddressWasGivenTo) {
    const Uuid first = *Uuid::parse("00000000-0000-0000-0000-000000000001");
    const Uuid second = *Uuid::parse("00000000-0000-0000-0000-000000000002");
    constexpr std::uint32_t alice = 1001, bob = 1002;
    using Asker = ProxyDNS::Asker;
    using Given = ProxyDNS::Given;
    ProxyDNS dns(3);
    ASSERT_TRUE(dns.answer(queryMessage(question("one.test")), Asker{alice, first}));
    EXPECT_EQ(dns.given("198.18.64.1"), (Given{alice, first}));
    EXPECT_EQ(dns.given("::ffff:198.18.64.1"), (Given{alice, first}));
    EXPECT_EQ(dns.address("one.test"), "198.18.64.1");  // nobody named: the record stays
    EXPECT_EQ(dns.address("one.test", Asker{alice, std::nullopt}), "198.18.64.1");  // no route: the route stays
    EXPECT_EQ(dns.given("198.18.64.1"), (Given{alice, first}));
    EXPECT_EQ(dns.address("two.test"), "198.18.64.2");
    EXPECT_FALSE(dns.given("198.18.64.2"));  // nobody named
    EXPECT_EQ(dns.address("two.test", Asker{alice, std::nullopt}), "198.18.64.2");
    EXPECT_EQ(dns.given("198.18.64.2"), (Given{alice, std::nullopt}));  // a site's name alice asked for
    EXPECT_EQ(dns.address("two.test", Asker{alice, second}), "198.18.64.2");
    EXPECT_EQ(dns.given("198.18.64.2"), (Given{alice, second}));
    EXPECT_EQ(dns.address("one.test", Asker{alice, second}), "198.18.64.1");
    EXPECT_EQ(dns.given("198.18.64.1"), (Given{alice, std::nullopt}));  // two routes asked: no one route's
    EXPECT_EQ(dns.address("one.test", Asker{alice, first}), "198.18.64.1");
    EXPECT_EQ(dns.given("198.18.64.1"), (Given{alice, std::nullopt}));
    // Another user asking, with a route or without, makes the address no one user's.
    EXPECT_EQ(dns.address("two.test", Asker{bob, std::nullopt}), "198.18.64.2");
    EXPECT_FALSE(dns.given("198.18.64.2"));
    EXPECT_EQ(dns.address("two.test", Asker{alice, second}), "198.18.64.2");
    EXPECT_FALSE(dns.given("198.18.64.2"));
    EXPECT_FALSE(dns.given("198.18.64.3"));  // never handed out
    EXPECT_FALSE(dns.given("10.0.0.1"));
    // A slot taken by a new name forgets who asked for the old one.
    EXPECT_EQ(dns.address("three.test"), "198.18.64.3");
    EXPECT_EQ(dns.address("four.test"), "198.18.64.1");
    EXPECT_FALSE(dns.given("198.18.64.1"));
    EXPECT_EQ(dns.address("five.test", Asker{bob, first}), "198.18.64.2");
    EXPECT_EQ(dns.given("198.18.64.2"), (Given{bob, first}));
}

// The table kept across a restart: a new instance given it maps every address to the same name
// and route, and hands out the next slot where the old one would have.
TEST(ProxyDNSTest, ATableRestoredMapsEveryAddressAsBefore) {
    const Uuid route = *Uuid::parse("00000000-0000-0000-0000-000000000007");
    ProxyDNS before(5);
    before.address("one.test", ProxyDNS::Asker{1001, route});
    before.address("two.test");
    before.address("shared.test", ProxyDNS::Asker{1001, route});
    before.address("shared.test", ProxyDNS::Asker{1001, *Uuid::parse("00000000-0000-0000-0000-000000000008")});
    before.address("users.test", ProxyDNS::Asker{1001, route});
    before.address("users.test", ProxyDNS::Asker{1002, std::nullopt});
    const auto table = before.table();
    ASSERT_EQ(table.slots.size(), 4u);
    EXPECT_EQ(table.next, 4);

    ProxyDNS after(5);
    after.restore(table);
    EXPECT_EQ(after.table(), table);
    EXPECT_EQ(after.realHost("198.18.64.1"), "one.test");
    EXPECT_EQ(after.given("198.18.64.1"), (ProxyDNS::Given{1001, route}));
    EXPECT_EQ(after.realHost("198.18.64.2"), "two.test");
    EXPECT_FALSE(after.given("198.18.64.2"));
    EXPECT_EQ(after.given("198.18.64.3"), (ProxyDNS::Given{1001, std::nullopt}));
    EXPECT_FALSE(after.given("198.18.64.4"));
    // A route kept without its user (as an earlier version kept them) is no one's.
    ProxyDNS unowned(2);
    unowned.restore(ProxyDNS::Table{{{0, "old.test", route, false, std::nullopt}}, 1});
    EXPECT_FALSE(unowned.given("198.18.64.1"));
    EXPECT_EQ(after.address("two.test"), "198.18.64.2");
    EXPECT_EQ(after.address("new.test"), "198.18.64.5");
    EXPECT_EQ(after.address("newer.test"), "198.18.64.1");  // the ring goes on where it was

    // What cannot be in a table of this capacity is left out: slots beyond it, empty names, a
    // name held twice (the later slot keeps it), a next slot out of range.
    ProxyDNS small(2);
    small.restore(ProxyDNS::Table{{{0, "a.test", route, false, 1001}, {5, "far.test", std::nullopt, false, std::nullopt},
                                   {1, "", std::nullopt, false, std::nullopt}, {1, "a.test", std::nullopt, false, std::nullopt}},
                                  9});
    EXPECT_FALSE(small.domain("198.18.64.1"));
    EXPECT_EQ(small.domain("198.18.64.2"), "a.test");
    EXPECT_FALSE(small.domain("198.18.64.6"));
    EXPECT_EQ(small.address("b.test"), "198.18.64.1");
}

TEST(ProxyDNSTest, CapacityIsClamped) {
    EXPECT_EQ(ProxyDNS(0).capacity(), 1);
    EXPECT_EQ(ProxyDNS(-5).capacity(), 1);
    EXPECT_EQ(ProxyDNS(20000).capacity(), ProxyDNS::slotCount);
    ProxyDNS single(0);
    EXPECT_EQ(single.address("a.test"), "198.18.64.1");
    EXPECT_EQ(single.address("b.test"), "198.18.64.1");
    EXPECT_FALSE(single.domain("198.18.64.2"));
}

TEST(ProxyDNSTest, RealHostLeavesOtherHostsAlone) {
    ProxyDNS dns;
    for (const char* host : {"10.1.2.3", "shop.sample.test", "198.18.64.0", "198.18.128.1", "::1"})
        EXPECT_EQ(dns.realHost(host), host);
}

TEST(ProxyDNSTest, SlotArithmetic) {
    const std::pair<std::int64_t, const char*> slots[] = {
        {0, "198.18.64.1"}, {253, "198.18.64.254"}, {254, "198.18.65.1"}, {16255, "198.18.127.254"}};
    for (const auto& [slot, address] : slots) {
        EXPECT_EQ(ProxyDNS::slotAddress(slot), address);
        EXPECT_EQ(ProxyDNS::slotIndex(address), slot);
    }
    for (const char* text : {"198.18.64.0", "198.18.64.255", "198.18.63.1", "198.18.128.1", "198.18.64",
                             "198.18..64.1", "::1", "2001:db8::c612:4001", "shop.test"})
        EXPECT_FALSE(ProxyDNS::isPlaceholder(text)) << text;
    EXPECT_EQ(ProxyDNS::slotIndex("::ffff:198.18.64.1"), 0);
    EXPECT_EQ(ProxyDNS::slotIndex("198.018.+64.001"), 0);
}

TEST(ProxyDNSConcurrentTest, ManyThreadsKeepTheMappingConsistent) {
    ProxyDNS dns(64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&dns, t] {
            for (int i = 0; i < 2000; ++i) {
                // GCC 12 at -O3 takes this concatenation for an overlapping memcpy of about 2^63
                // bytes (-Wrestrict on operator+ of a literal and a string, GCC bug 105651); the
                // operands are distinct strings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
                const std::string name = "n" + std::to_string((i * 7 + t) % 100) + ".test";
#pragma GCC diagnostic pop
                const std::string address = dns.address(name);
                (void)dns.domain(address);
                (void)dns.answer(queryMessage(question(name)));
            }
        });
    for (auto& thread : threads) thread.join();
    // Every slot that holds a domain maps back to itself.
    for (std::int64_t slot = 0; slot < 64; ++slot)
        if (const auto name = dns.domain(ProxyDNS::slotAddress(slot))) {
            EXPECT_EQ(dns.address(*name), ProxyDNS::slotAddress(slot));
        }
}

}  // namespace
}  // namespace vorlane
