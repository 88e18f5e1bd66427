#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "engine/model/PinnedAddresses.h"
#include "engine/support/Json.h"
#include "platform/AtomicFile.h"
#include "testkit/ManualClock.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

const Date kNow{800000000.0};

TEST(PinnedAddressesTest, RecordsOnlyAddressesAndIgnoresCase) {
    PinnedAddresses pinned;
    pinned.record("alpha.beta", "alpha.beta", kNow);
    EXPECT_EQ(pinned.size(), 0u);
    EXPECT_FALSE(pinned.isDirty());
    pinned.record("2001:DB8::1", "alpha.beta", kNow);
    EXPECT_EQ(pinned.domain("2001:db8::1", kNow), "alpha.beta");
    pinned.record("2001:db8::2", "Gamma.Beta", kNow);
    EXPECT_EQ(pinned.domain("2001:DB8::2", kNow), "Gamma.Beta");
}

TEST(PinnedAddressesTest, EntriesExpireAfterSevenDays) {
    PinnedAddresses pinned;
    pinned.record("192.0.2.1", "alpha.beta", kNow);
    EXPECT_EQ(pinned.domain("192.0.2.1", kNow + 604799), "alpha.beta");
    EXPECT_EQ(pinned.domain("192.0.2.1", kNow + 604800), std::nullopt);
}

TEST(PinnedAddressesTest, PrunesOnlyPastTheThresholdAndOnlyOldEntries) {
    PinnedAddresses pinned;
    for (int i = 0; i < 8192; ++i)
        pinned.record("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), "d",
                      i < 10 ? kNow - 2 * 86400.0 : kNow);
    EXPECT_EQ(pinned.size(), 8192u);
    pinned.record("10.1.0.0", "d", kNow);
    EXPECT_EQ(pinned.size(), 8193u - 10u);

    PinnedAddresses fresh;
    for (int i = 0; i < 8193; ++i) fresh.record("10.2." + std::to_string(i / 256) + "." + std::to_string(i % 256), "d", kNow);
    EXPECT_EQ(fresh.size(), 8193u);  // all seen within the day: no hard cap
}

TEST(PinnedAddressesTest, KeepOnlyMarksDirtyOnlyWhenSomethingGoes) {
    testkit::TemporaryFolder folder;
    PinnedAddresses pinned(folder.file("engine-pinned.json"));
    pinned.record("192.0.2.1", "alpha.beta", kNow);
    pinned.record("192.0.2.2", "gamma.beta", kNow);
    pinned.save();
    ASSERT_FALSE(pinned.isDirty());
    pinned.keepOnly({"alpha.beta", "gamma.beta"});
    EXPECT_FALSE(pinned.isDirty());
    pinned.keepOnly({"alpha.beta"});
    EXPECT_TRUE(pinned.isDirty());
    EXPECT_EQ(pinned.size(), 1u);
}

TEST(PinnedAddressesTest, SavesPrivatelyAndReloadsRecentEntries) {
    testkit::TemporaryFolder folder;
    const auto path = folder.file("engine-pinned.json");
    const testkit::ManualClock clock(kNow);
    {
        PinnedAddresses pinned(path, clock);
        pinned.record("192.0.2.1", "alpha.beta", kNow);
        pinned.record("192.0.2.2", "old.beta", kNow - 8 * 86400.0);
        pinned.save();
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto stored = json::parse(platform::readFile(path));
    EXPECT_EQ(stored["192.0.2.1"]["domain"], "alpha.beta");
    EXPECT_DOUBLE_EQ(stored["192.0.2.1"]["seen"].get<double>(), kNow.secondsSinceReference);

    PinnedAddresses reloaded(path, clock);
    EXPECT_EQ(reloaded.size(), 1u);  // the entry from 8 days ago is not loaded
    EXPECT_EQ(reloaded.domain("192.0.2.1", kNow), "alpha.beta");
    EXPECT_FALSE(reloaded.isDirty());
}

TEST(PinnedAddressesTest, SaveWritesOnlyAfterAChange) {
    testkit::TemporaryFolder folder;
    const auto path = folder.file("engine-pinned.json");
    PinnedAddresses pinned(path);
    pinned.record("192.0.2.1", "alpha.beta", kNow);
    pinned.save();
    std::filesystem::remove(path);
    pinned.save();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PinnedAddressesTest, AFailedWriteKeepsTheChangeForTheNextSave) {
    testkit::TemporaryFolder folder;
    const auto path = folder.file("missing-folder/engine-pinned.json");
    PinnedAddresses pinned(path);
    pinned.record("192.0.2.1", "alpha.beta", kNow);
    pinned.save();  // the folder does not exist yet
    EXPECT_TRUE(pinned.isDirty());
    std::filesystem::create_directories(folder.file("missing-folder"));
    pinned.save();
    EXPECT_FALSE(pinned.isDirty());
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(PinnedAddressesTest, MalformedFilesLoadAsEmpty) {
    testkit::TemporaryFolder folder;
    const testkit::ManualClock clock(kNow);
    const char* files[] = {
        R"({"192.0.2.1":{"domain":"alpha.beta"}})",
        R"({"192.0.2.1":{"domain":"alpha.beta","seen":1},"192.0.2.2":{"seen":2}})",
        "not json",
        "[]",
    };
    for (const char* contents : files) {
        const auto path = folder.write("pinned.json", contents);
        EXPECT_EQ(PinnedAddresses(path, clock).size(), 0u) << contents;
    }
    EXPECT_EQ(PinnedAddresses(folder.file("absent.json"), clock).size(), 0u);
}

TEST(PinnedAddressesConcurrentTest, RecordLookupAndSaveFromSeveralThreads) {
    testkit::TemporaryFolder folder;
    PinnedAddresses pinned(folder.file("engine-pinned.json"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // GCC 12 at -O3 takes these concatenations for an overlapping memcpy of about 2^63
                // bytes (-Wrestrict on operator+ of a literal and a string, GCC bug 105651); the
                // operands are distinct strings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
                const std::string address = "10." + std::to_string(t) + "." + std::to_string(i / 256) + "." + std::to_string(i % 256);
                pinned.record(address, "d" + std::to_string(t), kNow);
                EXPECT_EQ(pinned.domain(address, kNow), "d" + std::to_string(t));
#pragma GCC diagnostic pop
                if (i % 100 == 0) pinned.save();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    pinned.save();
    EXPECT_EQ(PinnedAddresses(folder.file("engine-pinned.json"), testkit::ManualClock(kNow)).size(), 2000u);
}

}  // namespace
}  // namespace vorlane
