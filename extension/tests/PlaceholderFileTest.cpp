// The placeholder table across a restart: what one daemon handed out, the next maps the same
// way, and after a crash the stretch it may have handed out unwritten is never given to other
// names.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "extension/PlaceholderFile.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

const Uuid kRoute = *Uuid::parse("00000000-0000-0000-0000-00000000000A");

TEST(PlaceholderFileTest, ADaemonStartedAgainMapsEveryAddressAsTheLastOneDid) {
    testkit::TemporaryFolder folder;
    const std::string path = folder.file("engine-placeholders.json");
    {
        ProxyDNS dns;
        PlaceholderFile file(path);
        file.load(dns);
        file.save(dns);
        EXPECT_EQ(dns.address("one.test", kRoute), "198.18.64.1");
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
    EXPECT_EQ(dns.route("198.18.64.1"), kRoute);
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
        EXPECT_EQ(dns.address("one.test", kRoute), "198.18.64.1");
    }
    ProxyDNS dns;
    PlaceholderFile file(path);
    file.load(dns);
    EXPECT_THROW(dns.realHost("198.18.64.1"), ProxyDNS::MappingError);
    EXPECT_EQ(dns.address("two.test"), ProxyDNS::slotAddress(PlaceholderFile::kUnsavedMargin));
    EXPECT_THROW(dns.realHost("198.18.64.1"), ProxyDNS::MappingError);
}

TEST(PlaceholderFileTest, AnUnreadableFileLeavesTheTableEmpty) {
    testkit::TemporaryFolder folder;
    const std::string path = folder.file("engine-placeholders.json");
    for (const char* contents : {"", "{", "[]", R"({"slots": [{"slot": "x"}], "next": 0})"}) {
        std::ofstream(path) << contents;
        ProxyDNS dns;
        PlaceholderFile file(path);
        file.load(dns);
        EXPECT_TRUE(dns.table().slots.empty()) << contents;
        EXPECT_EQ(dns.address("one.test"), "198.18.64.1") << contents;
    }
}

}  // namespace
}  // namespace vorlane
