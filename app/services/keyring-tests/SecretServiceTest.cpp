// Proxy passwords through a real Secret Service (gnome-keyring on a private session bus, started
// by scripts/with-keyring.sh).
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/services/LibsecretItems.h"
#include "app/services/ProxyCredentialStore.h"
#include "engine/support/Text.h"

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
    LibsecretItems items;
    ProxyCredentialStore store{items};
};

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

}  // namespace
}  // namespace vorlane
