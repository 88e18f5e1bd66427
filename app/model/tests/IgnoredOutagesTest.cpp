// The ignored outages as a part alone, without a model: an ignored proxy stays ignored while
// the engine reports it failed, and only then.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/model/IgnoredOutages.h"

namespace vorlane::testing {
namespace {

TEST(IgnoredOutagesTest, AnOutageIsIgnoredUntilItEnds) {
    const Uuid down = Uuid::random();
    const Uuid back = Uuid::random();
    const Uuid unreported = Uuid::random();
    EngineStatus status;
    status.proxies = {ProxyHealth(down, ProxyCheck::failed), ProxyHealth(back, ProxyCheck::ok, "203.0.113.5")};

    IgnoredOutages ignored;
    QSignalSpy changed(&ignored, &IgnoredOutages::changed);
    for (const auto& id : {down, back, unreported}) ignored.ignore(id);
    ignored.ignore(down);
    EXPECT_EQ(changed.count(), 3);

    ignored.keepFailedIn(status);
    EXPECT_EQ(ignored.ids(), std::set<Uuid>{down});
    EXPECT_EQ(changed.count(), 4);
    // The same status again drops nothing and says nothing.
    ignored.keepFailedIn(status);
    EXPECT_EQ(changed.count(), 4);
    // Without a status nothing is known to be down.
    ignored.keepFailedIn(std::nullopt);
    EXPECT_TRUE(ignored.ids().empty());
    EXPECT_EQ(changed.count(), 5);
}

}  // namespace
}  // namespace vorlane::testing
