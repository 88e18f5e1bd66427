// Proxy passwords through a real Secret Service (gnome-keyring on a private session bus, started
// by scripts/with-keyring.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/services/LibsecretItems.h"
#include "app/services/ProxyCredentialStore.h"
#include "app/services/WorkerThread.h"
#include "engine/support/Text.h"
#include "testkit/FileFacts.h"

namespace vorlane {
namespace {

ProxyProfile proxy() {
    ProxyProfile p;
    p.id = Uuid::random();
    p.name = "Tokyo";
    p.host = "tokyo.example.com";
    p.port = 1080;
    p.username = "user";
    return p;
}

class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("VORLANE_KEYRING_READY")) GTEST_SKIP() << "run through scripts/with-keyring.sh";
    }
    // The app's keyring: the items of its keyring module.
    std::unique_ptr<SecretItems> keyring = makeKeyringItems({VORLANE_KEYRING_MODULE});
    SecretItems& items = *keyring;
    ProxyCredentialStore store{items};
};

bool mapped(const std::string& name) { return testkit::mappedInThisProcess(name); }

TEST_F(SecretServiceTest, LibsecretComesWithTheModuleAtTheFirstUse) {
    if (mapped(kKeyringModuleFile)) GTEST_SKIP() << "an earlier test of this run opened the keyring";
    EXPECT_FALSE(mapped("libsecret-1"));
    EXPECT_EQ(items.find(store.service(), "absent").status, SecretItems::kItemNotFound);
    EXPECT_TRUE(mapped("libsecret-1"));
}

TEST_F(SecretServiceTest, APasswordRoundTripsForItsServerOnly) {
    ProxyProfile tokyo = proxy();
    store.save("s3cret", tokyo);
    EXPECT_EQ(store.password(tokyo), "s3cret");
    store.save("changed", tokyo);
    EXPECT_EQ(store.password(tokyo), "changed");

    ProxyProfile moved = tokyo;
    moved.port = 1081;
    EXPECT_FALSE(store.password(moved));

    store.save("", tokyo);
    EXPECT_FALSE(store.password(tokyo));
    store.remove(tokyo.id);
}

TEST_F(SecretServiceTest, ItemsAreKeyedByTheUpperCaseIdentifier) {
    ProxyProfile tokyo = proxy();
    store.save("s3cret", tokyo);
    const auto upper = items.find(store.service(), tokyo.id.text());
    ASSERT_EQ(upper.status, SecretItems::kSuccess);
    EXPECT_EQ(json::parse(*upper.secret).at("password"), "s3cret");
    const auto lower = items.find(store.service(), text::asciiLower(tokyo.id.text()));
    EXPECT_EQ(lower.status, SecretItems::kItemNotFound);
    store.remove(tokyo.id);
    EXPECT_EQ(items.find(store.service(), tokyo.id.text()).status, SecretItems::kItemNotFound);
}

// Removing Vorlane clears the store: every item of its service, whichever proxy, and those of
// the earlier product; an item of another service stays.
TEST_F(SecretServiceTest, RemovingAllLeavesNoItemOfTheStore) {
    ProxyProfile tokyo = proxy(), paris = proxy();
    store.save("one", tokyo);
    store.save("two", paris);
    ASSERT_EQ(items.add(*store.legacyService(), tokyo.id.text(), "old", "earlier"), SecretItems::kSuccess);
    ASSERT_EQ(items.add("com.example.other", tokyo.id.text(), "keep", "other"), SecretItems::kSuccess);
    store.removeAll();
    for (const auto& id : {tokyo.id, paris.id}) {
        EXPECT_EQ(items.find(store.service(), id.text()).status, SecretItems::kItemNotFound);
    }
    EXPECT_EQ(items.find(*store.legacyService(), tokyo.id.text()).status, SecretItems::kItemNotFound);
    EXPECT_EQ(items.find("com.example.other", tokyo.id.text()).secret, "keep");
    EXPECT_EQ(items.removeAll(store.service()), SecretItems::kItemNotFound);
    items.remove("com.example.other", tokyo.id.text());
}

// The app writes the keyring from a worker thread of its own: what is written there, in the order
// asked, is what the main thread reads back.
TEST_F(SecretServiceTest, WritesFromTheKeyringWorkerAreReadBack) {
    ProxyProfile tokyo = proxy();
    {
        WorkerThread writes("keyring", WorkerThread::AtEnd::finishWaiting);
        for (const char* password : {"first", "second", "third"}) {
            writes.post([this, tokyo, password]() -> std::function<void()> {
                store.save(password, tokyo);
                return {};
            });
        }
    }
    EXPECT_EQ(store.password(tokyo), "third");
    store.remove(tokyo.id);
}

}  // namespace
}  // namespace vorlane
