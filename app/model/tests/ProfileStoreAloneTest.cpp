// The profile store as a part alone, over fake writes and a manual clock, without the model: a
// save whose outcome comes after the store is gone, and the samples of demo mode (nothing read
// or written, the sample proxies' passwords handed back to their keeper).
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/model/AppServices.h"
#include "app/model/Notices.h"
#include "app/model/ProfileStore.h"
#include "app/testing/ManualScheduler.h"
#include "testkit/ManualClock.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testing {
namespace {

// Keeps each write for the test to end.
class HeldFileWrites final : public FileWrites {
public:
    void write(FileWrite write) override { held.push_back(std::move(write)); }
    void flush() override {}
    std::vector<FileWrite> held;
};

class ProfileStoreAlone : public ::testing::Test {
public:
    ProfileStoreAlone() { environment.supportFolder = folder.path(); }
    std::unique_ptr<ProfileStore> make(bool demo) {
        return std::make_unique<ProfileStore>(writes, settings, clock, environment, demo, notices);
    }

    testkit::TemporaryFolder folder;
    testkit::ManualClock clock;
    ManualScheduler scheduler{clock};
    HeldFileWrites writes;
    MemorySettings settings;
    AppEnvironment environment;
    Notices notices{scheduler};
};

TEST_F(ProfileStoreAlone, ASaveEndingAfterTheStoreIsGoneSaysNothing) {
    auto store = make(false);
    store->save();
    ASSERT_EQ(writes.held.size(), 1u);
    EXPECT_EQ(writes.held[0].path, folder.file("Vorlane/profile.json"));
    store.reset();
    writes.held[0].done("No space left on device");
    EXPECT_EQ(notices.notice(), std::nullopt);
}

TEST_F(ProfileStoreAlone, DemoSamplesHandBackTheirProxiesPasswordsAndWriteNothing) {
    const struct {
        const char* name;
        std::function<std::map<Uuid, std::string>(ProfileStore&)> load;
    } samples[] = {
        {"proxies only", [](ProfileStore& store) { return store.loadDemoProxies(); }},
        {"whole profile", [](ProfileStore& store) { return store.loadDemoProfile(); }},
    };
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.name);
        auto store = make(true);
        const auto passwords = sample.load(*store);
        ASSERT_FALSE(passwords.empty());
        for (const auto& [id, password] : passwords) {
            EXPECT_TRUE(store->profile().proxy(id)) << id.text();
            EXPECT_FALSE(password.empty());
        }
        store->save();
        EXPECT_TRUE(writes.held.empty());
        EXPECT_EQ(notices.notice(), std::nullopt);
    }
}

}  // namespace
}  // namespace vorlane::testing
