// The placeholder table across a restart: what one daemon handed out, the next maps the same
// way, and after a crash the stretch it may have handed out unwritten is never given to other
// names.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "extension/PlaceholderFile.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

const Uuid kRoute = *Uuid::parse("00000000-0000-0000-0000-00000000000A");
constexpr std::uint32_t kUser = 1001;

TEST(PlaceholderFileTest, ADaemonStartedAgainMapsEveryAddressAsTheLastOneDid) {
    testkit::TemporaryFolder folder;
    const std::string path = folder.file("engine-placeholders.json");
    {
        ProxyDNS dns;
        PlaceholderFile file(path);
        file.load(dns);
        file.save(dns);
        EXPECT_EQ(dns.address("one.test", ProxyDNS::Asker{kUser, kRoute}), "198.18.64.1");
        EXPECT_EQ(dns.address("two.test"), "198.18.64.2");
        file.save(dns);
    }
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    ProxyDNS dns;
    PlaceholderFile file(path);
    file.load(dns);
    EXPECT_EQ(dns.realHost("198.18.64.1"), "one.test");
    EXPECT_EQ(dns.given("198.18.64.1"), (ProxyDNS::Given{kUser, kRoute}));
    EXPECT_EQ(dns.realHost("198.18.64.2"), "two.test");
    EXPECT_EQ(dns.address("two.test"), "198.18.64.2");
    // What the last daemon may have handed out after its last write is skipped: an app holding
    // such an address is refused as stale, never sent to another name.
    EXPECT_THROW(dns.realHost("198.18.64.3"), ProxyDNS::MappingError);
    EXPECT_EQ(dns.address("three.test"), ProxyDNS::slotAddress(2 + PlaceholderFile::kUnsavedMargin));
    EXPECT_THROW(dns.realHost("198.18.64.3"), ProxyDNS::MappingError);
}

// A daemon that crashes before its first save still leaves the file its start wrote: the next
// one skips what the first may have handed out, so an app holding such an address is refused,
// never sent to the name that now holds it.
TEST(PlaceholderFileTest, ACrashBeforeTheFirstSaveStillSkipsWhatWasHandedOut) {
    testkit::TemporaryFolder folder;
    const std::string path = folder.file("engine-placeholders.json");
    {
        ProxyDNS dns;
        PlaceholderFile file(path);
        file.load(dns);
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(dns.address("one.test", ProxyDNS::Asker{kUser, kRoute}), "198.18.64.1");
    }
    ProxyDNS dns;
    PlaceholderFile file(path);
    file.load(dns);
    EXPECT_THROW(dns.realHost("198.18.64.1"), ProxyDNS::MappingError);
    EXPECT_EQ(dns.address("two.test"), ProxyDNS::slotAddress(PlaceholderFile::kUnsavedMargin));
    EXPECT_THROW(dns.realHost("198.18.64.1"), ProxyDNS::MappingError);
}

// A table an earlier version wrote names no users: it routed by the state of one user, whose
// addresses they were; where that user cannot be told, they are no one user's.
TEST(PlaceholderFileTest, AnEarlierVersionsAddressesAreTheOneUsersItRoutedFor) {
    const struct Row {
        const char* what;
        std::optional<std::uint32_t> earlierUser;
        std::optional<ProxyDNS::Given> routed, shared;
    } rows[] = {
        {"its user told", kUser, ProxyDNS::Given{kUser, kRoute}, ProxyDNS::Given{kUser, std::nullopt}},
        {"no one user", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        testkit::TemporaryFolder folder;
        const std::string path = folder.file("engine-placeholders.json");
        std::ofstream(path) << R"({"slots": [{"slot": 0, "domain": "one.test", "route": ")" << kRoute.text()
                            << R"("}, {"slot": 1, "domain": "two.test", "shared": true}], "next": 1200})";
        ProxyDNS dns;
        PlaceholderFile file(path);
        file.load(dns, {}, row.earlierUser);
        EXPECT_EQ(dns.realHost("198.18.64.1"), "one.test");
        EXPECT_EQ(dns.given("198.18.64.1"), row.routed);
        EXPECT_EQ(dns.given("198.18.64.2"), row.shared);
        // Written again at once, the table names its users: the next start reads them as they are.
        ProxyDNS again;
        PlaceholderFile(path).load(again, {}, 4242);
        EXPECT_EQ(again.given("198.18.64.1"), row.routed);
    }
}

// A file that is there but cannot be read says nothing of which addresses the last daemon
// handed out: it is kept aside for a look and reported, and the table starts empty past the
// stretch a crash skips, so that an address an app kept is refused as stale, never given to
// another name. Neither a FIFO nor a link there holds up or redirects the start.
TEST(PlaceholderFileTest, AnUnreadableFileIsKeptAsideAndItsAddressesAreNotHandedOutAgain) {
    struct Row {
        const char* what;
        std::function<void(const std::string& path)> plant;
    };
    const auto contents = [](const char* text) {
        return [text](const std::string& path) { std::ofstream(path) << text; };
    };
    const Row rows[] = {
        {"empty", contents("")},
        {"cut short", contents("{")},
        {"not an object", contents("[]")},
        {"a slot of the wrong kind", contents(R"({"slots": [{"slot": "x"}], "next": 0})")},
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a link to a table", [](const std::string& path) {
             const std::string elsewhere = path + ".elsewhere";
             std::ofstream(elsewhere) << R"({"slots": [{"slot": 0, "domain": "other.test"}], "next": 1})";
             std::filesystem::create_symlink(elsewhere, path);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        testkit::TemporaryFolder folder;
        const std::string path = folder.file("engine-placeholders.json");
        row.plant(path);
        std::vector<PlaceholderFile::Unreadable> heard;
        ProxyDNS dns;
        PlaceholderFile file(path);
        file.load(dns, [&](const PlaceholderFile::Unreadable& unreadable) { heard.push_back(unreadable); });
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_FALSE(heard[0].reason.empty());
        EXPECT_EQ(heard[0].keptAs.rfind(path + ".unreadable-", 0), 0u) << heard[0].keptAs;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(heard[0].keptAs)));
        EXPECT_TRUE(dns.table().slots.empty());
        EXPECT_THROW(dns.realHost("198.18.64.1"), ProxyDNS::MappingError);
        EXPECT_EQ(dns.address("one.test"), ProxyDNS::slotAddress(PlaceholderFile::kUnsavedMargin));
        // In its place a table of this daemon's own, which the next start reads.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    }
}

}  // namespace
}  // namespace vorlane
