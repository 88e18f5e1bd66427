// The rule list as a part alone, over a profile store and a manual scheduler, without the model:
// which published value each operation changes (the profile's edits go to its store), the
// selection after the shown line leaves the profile, and a flash that falls due after the list
// is gone.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/model/AppServices.h"
#include "app/model/Notices.h"
#include "app/model/ProfileStore.h"
#include "app/model/RuleList.h"
#include "app/testing/ManualScheduler.h"
#include "testkit/ManualClock.h"

namespace vorlane::testing {
namespace {

AppRoute app(const std::string& name) {
    return AppRoute::make(Uuid::random(), ApplicationRule{"/opt/" + name, name, name, {name}}, AppMode::direct);
}

class RuleListAlone : public ::testing::Test {
public:
    RuleListAlone() {
        RoutingProfile profile;
        profile.routes = {browser, mail, player};
        profile.sites = {news};
        store.profile.setSilently(profile);
    }

    testkit::ManualClock clock;
    ManualScheduler scheduler{clock};
    ImmediateFileWrites writes;
    MemorySettings settings;
    AppEnvironment environment;
    Notices notices{scheduler};
    ProfileStore store{writes, settings, clock, environment, false, notices};
    RuleList list{store, settings, scheduler};
    AppRoute browser = app("Browser");
    AppRoute mail = app("Mail");
    AppRoute player = app("Player");
    SiteRule news{Uuid::random(), "news.example", AppMode::direct, std::nullopt, std::nullopt};
};

TEST_F(RuleListAlone, EachOperationSignalsTheValueItChanges) {
    const struct {
        const char* name;
        std::function<void(RuleListAlone&)> operation;
        std::set<std::string> signalled;
    } cases[] = {
        {"a plain click", [](RuleListAlone& t) { t.list.select(t.mail.id); }, {"selectedRoute", "selection"}},
        {"a click that adds a line", [](RuleListAlone& t) { t.list.select(t.player.id, {false, true}); },
         {"selectedRoute", "selection"}},
        {"a search", [](RuleListAlone& t) { t.list.listQuery.set("mai"); }, {"listQuery"}},
        {"a comment", [](RuleListAlone& t) { t.list.setNote("work", t.mail.id); }, {"notes"}},
        {"a flash", [](RuleListAlone& t) { t.list.flash(t.news.id); }, {"flashed"}},
        {"a move", [](RuleListAlone& t) { t.list.moveItem(t.player.id, t.browser.id); }, {"profile"}},
        {"a move onto itself", [](RuleListAlone& t) { t.list.moveItem(t.mail.id, t.mail.id); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list.select(browser.id);
        std::map<std::string, std::unique_ptr<QSignalSpy>> spies;
        spies["selectedRoute"] = std::make_unique<QSignalSpy>(&list, &RuleList::selectedRouteChanged);
        spies["selection"] = std::make_unique<QSignalSpy>(&list, &RuleList::selectionChanged);
        spies["listQuery"] = std::make_unique<QSignalSpy>(&list, &RuleList::listQueryChanged);
        spies["notes"] = std::make_unique<QSignalSpy>(&list, &RuleList::notesChanged);
        spies["flashed"] = std::make_unique<QSignalSpy>(&list, &RuleList::flashedChanged);
        spies["profile"] = std::make_unique<QSignalSpy>(&store, &ProfileStore::profileChanged);
        c.operation(*this);
        std::set<std::string> signalled;
        for (const auto& [name, spy] : spies) {
            EXPECT_LE(spy->count(), 1) << name;
            if (spy->count() > 0) signalled.insert(name);
        }
        EXPECT_EQ(signalled, c.signalled);
    }
    EXPECT_EQ(store.profile().routes.front().id, player.id);
}

TEST_F(RuleListAlone, TheShownLineLeavingTheProfileGivesWayToTheFirstLine) {
    list.select(mail.id);
    list.select(player.id, {false, true});
    ASSERT_EQ(list.selection(), (std::set<Uuid>{mail.id, player.id}));
    store.profile.mutate([this](RoutingProfile& profile) { std::erase(profile.routes, player); });
    list.repairSelection();
    EXPECT_EQ(list.selectedRoute(), browser.id);
    EXPECT_EQ(list.selection(), std::set<Uuid>{browser.id});
}

TEST_F(RuleListAlone, AFlashDueAfterTheListIsGoneDoesNothing) {
    auto other = std::make_unique<RuleList>(store, settings, scheduler);
    other->flash(news.id);
    other.reset();
    scheduler.advance(RuleList::kFlashDuration + 1);
    EXPECT_FALSE(list.flashed());
}

}  // namespace
}  // namespace vorlane::testing
