// The numbering pin() publishes: a number names a bundle only when this load gave it, so that a
// record an earlier load made in the same pin folder is never taken for a bundle of this one.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/divert/BundleNumbers.h"
#include "platform/linux/divert/PublishedBundles.h"

namespace vorlane::platform {
namespace {

using BundleNumbers::numberOf;

TEST(PublishedBundlesTest, ANumberNamesABundleOnlyWhenThisLoadGaveIt) {
    constexpr std::uint32_t kGeneration = 7;
    PublishedBundles published(kGeneration);
    PublishedBundles::Bundles bundles;
    bundles.numbered = {{"/opt/first", 1000}, {"/opt/second", 1001}};
    const struct {
        std::uint32_t number;
        std::optional<std::string> path;
        const char* what;
    } cases[] = {
        {numberOf(kGeneration, 1), "/opt/first", "the first of this load"},
        {numberOf(kGeneration, 2), "/opt/second", "the last of this load"},
        {numberOf(kGeneration, 3), std::nullopt, "one past the last"},
        {numberOf(kGeneration, 0), std::nullopt, "index 0 (no bundle)"},
        {numberOf(kGeneration - 1, 1), std::nullopt, "an earlier load's first"},
        {numberOf(kGeneration + 1, 2), std::nullopt, "a later generation's (a pin folder reused)"},
        {numberOf(kGeneration, BundleNumbers::kLargestIndex), std::nullopt, "the largest index"},
    };
    for (const auto& c : cases) EXPECT_EQ(published.pathOf(bundles, c.number), c.path) << c.what;
}

TEST(PublishedBundlesTest, NothingCountsAsPublishedBeforeTheFirstPinAndAPinOfTheSameBundlesKeepsThem) {
    PublishedBundles published(1);
    EXPECT_FALSE(published.published(std::chrono::milliseconds(0)));
    EXPECT_FALSE(published.published(std::chrono::milliseconds(20)));
    EXPECT_TRUE(published.current()->numbered.empty());

    auto bundles = std::make_shared<PublishedBundles::Bundles>();
    bundles->numbered = {{"/opt/app", 0}};
    published.publish(bundles);
    EXPECT_TRUE(published.published(std::chrono::milliseconds(0)));
    // The same bundles again publish nothing new: what was published stays.
    published.publish();
    ASSERT_EQ(published.current()->numbered.size(), 1u);
    EXPECT_EQ(published.current()->numbered.front().path, "/opt/app");
}

}  // namespace
}  // namespace vorlane::platform
