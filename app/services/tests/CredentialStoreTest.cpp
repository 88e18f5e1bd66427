// Proxy passwords bound to the proxy's server, over the in-memory password store.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/services/LibsecretItems.h"
#include "app/services/ProxyCredentialStore.h"
#include "testkit/TemporaryFolder.h"
#include "engine/model/RuleError.h"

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

class CredentialStoreTest : public ::testing::Test {
protected:
    MemorySecretItems items;
    ProxyCredentialStore store{items};
    ProxyProfile tokyo = proxy();
};

TEST_F(CredentialStoreTest, APasswordIsHandedOutOnlyForTheServerItWasSavedFor) {
    store.save("secret", tokyo);
    EXPECT_EQ(store.password(tokyo), "secret");
    ProxyProfile moved = tokyo;
    moved.port = 1081;
    EXPECT_FALSE(store.password(moved));
    moved.port = 1080;
    moved.username = "other";
    EXPECT_FALSE(store.password(moved));
    EXPECT_EQ(store.password(tokyo), "secret");  // the item stayed
}

TEST_F(CredentialStoreTest, ItemsAreKeyedByTheUpperCaseIdentifier) {
    store.save("secret", tokyo);
    ASSERT_EQ(items.items.size(), 1u);
    const auto& [key, value] = *items.items.begin();
    EXPECT_EQ(key.first, "com.vorlane.app.proxy-passwords");
    EXPECT_EQ(key.second, tokyo.id.text());
    EXPECT_EQ(json::parse(value), (Json{{"host", "tokyo.example.com"}, {"port", 1080}, {"username", "user"},
                                        {"password", "secret"}}));
}

TEST_F(CredentialStoreTest, AnEmptyPasswordDeletesAndDeletingNothingSucceeds) {
    store.save("", tokyo);
    store.save("secret", tokyo);
    store.save("", tokyo);
    EXPECT_TRUE(items.items.empty());
    store.remove(tokyo.id);
}

TEST_F(CredentialStoreTest, AnEarlierProductsItemIsCopiedOnceAndLeftInPlace) {
    ProxyCredentialStore earlier(items, "local.tamberlox.proxy-passwords", std::nullopt);
    earlier.save("old", tokyo);
    EXPECT_EQ(store.password(tokyo), "old");
    EXPECT_EQ(items.items.size(), 2u);
    ProxyCredentialStore current(items, "com.vorlane.app.proxy-passwords", std::nullopt);
    EXPECT_EQ(current.password(tokyo), "old");
}

TEST_F(CredentialStoreTest, AnEarlierItemForAnotherServerIsNotCopied) {
    ProxyProfile elsewhere = tokyo;
    elsewhere.host = "old.example.com";
    ProxyCredentialStore(items, "local.tamberlox.proxy-passwords", std::nullopt).save("old", elsewhere);
    EXPECT_FALSE(store.password(tokyo));
    EXPECT_EQ(items.items.size(), 1u);
}

TEST_F(CredentialStoreTest, FailuresCarryTheStoresStatus) {
    items.items[{"com.vorlane.app.proxy-passwords", tokyo.id.text()}] = "not json";
    try {
        store.password(tokyo);
        FAIL() << "an undecodable item reads";
    } catch (const RuleError& error) {
        EXPECT_NE(error.message().find("(-26275)"), std::string::npos) << error.message();
    }
    items.failWith = -5;
    EXPECT_THROW(store.save("x", tokyo), RuleError);
    EXPECT_THROW(store.remove(tokyo.id), RuleError);
}

TEST(KeyringModuleTest, WithoutItsModuleEveryCallFailsAsTheStoreAndSaysWhyOnce) {
    testkit::TemporaryFolder folder;
    std::mutex lock;
    std::vector<std::string> heard;
    auto keyring = makeKeyringItems({folder.file("absent.so")}, [&](const std::string& line) {
        const std::lock_guard<std::mutex> held(lock);
        heard.push_back(line);
    });
    const std::vector<std::function<int(SecretItems&)>> calls = {
        [](SecretItems& items) { return items.find("service", "account").status; },
        [](SecretItems& items) { return items.update("service", "account", "secret"); },
        [](SecretItems& items) { return items.add("service", "account", "secret", "label"); },
        [](SecretItems& items) { return items.remove("service", "account"); },
        [](SecretItems& items) { return items.removeAll("service"); },
    };
    // The first calls race from several threads, as the keyring's worker and another may.
    std::vector<std::thread> threads;
    std::vector<int> statuses(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        threads.emplace_back([&, i] { statuses[i] = calls[i](*keyring); });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(statuses[i], SecretItems::kSuccess);
        EXPECT_NE(statuses[i], SecretItems::kItemNotFound);
    }
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NE(heard.front().find("no module"), std::string::npos) << heard.front();
    // The store over it reports the keyring as failed, as the banner about kept passwords needs.
    ProxyCredentialStore store{*keyring};
    try {
        (void)store.password(proxy());
        ADD_FAILURE() << "no failure of the store";
    } catch (const KeyringError& error) {
        EXPECT_TRUE(error.storeFailed());
    }
}

}  // namespace
}  // namespace vorlane
