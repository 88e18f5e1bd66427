// The façade relays each part's signal under the name the pages know: a change of the value a
// part keeps (reached through the model's name for it) or a part's request emits the model's
// signal of that name, once.
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/testing/ModelHarness.h"

namespace vorlane::testing {
namespace {

using Signal = void (AppModel::*)();

struct Relay {
    const char* name;
    Signal signal;
    std::function<void(AppModel&)> change;
};

TEST(FacadeRelays, EachPartsChangeEmitsTheModelsSignalOnce) {
    const Uuid id = Uuid::random();
    const Relay relays[] = {
        {"profile", &AppModel::profileChanged,
         [](AppModel& m) {
             m.profile.mutate([](RoutingProfile& p) { p.proxies.push_back(ProxyProfile{}); });
         }},
        {"passwords", &AppModel::passwordsChanged, [id](AppModel& m) { m.passwords.set({{id, "secret"}}); }},
        {"status", &AppModel::statusChanged, [](AppModel& m) { m.status.set(EngineStatus{}); }},
        {"ignoredDown", &AppModel::ignoredDownChanged, [id](AppModel& m) { m.ignoredDown.set({id}); }},
        {"availability", &AppModel::availabilityChanged,
         [](AppModel& m) { m.availability.set(EngineAvailability::failed("gone")); }},
        {"running", &AppModel::runningChanged,
         [id](AppModel& m) {
             RunningApp app;
             app.pid = 7;
             m.running.set({{id, app}});
         }},
        {"frontmost", &AppModel::frontmostChanged, [id](AppModel& m) { m.frontmost.set(id); }},
        {"launches", &AppModel::launchesChanged,
         [id](AppModel& m) {
             LaunchRecord record;
             record.pid = 7;
             m.launches.set({{id, record}});
         }},
        {"notice", &AppModel::noticeChanged, [](AppModel& m) { m.showNotice("a line"); }},
        {"section", &AppModel::sectionChanged, [](AppModel& m) { m.section.set(HubSection::journal); }},
        {"selectedRoute", &AppModel::selectedRouteChanged, [id](AppModel& m) { m.selectedRoute.set(id); }},
        {"selection", &AppModel::selectionChanged, [id](AppModel& m) { m.selection.set({id}); }},
        {"listQuery", &AppModel::listQueryChanged, [](AppModel& m) { m.listQuery.set("mail"); }},
        {"flashed", &AppModel::flashedChanged, [id](AppModel& m) { m.flashed.set(id); }},
        {"editingGroup", &AppModel::editingGroupChanged, [id](AppModel& m) { m.editingGroup.set(id); }},
        {"editingNote", &AppModel::editingNoteChanged, [id](AppModel& m) { m.editingNote.set(id); }},
        {"notes", &AppModel::notesChanged, [id](AppModel& m) { m.notes.set({{id.text(), "work"}}); }},
        {"showAppPicker", &AppModel::showAppPickerChanged, [](AppModel& m) { m.showAppPicker.set(true); }},
        {"showSitePicker", &AppModel::showSitePickerChanged, [](AppModel& m) { m.showSitePicker.set(true); }},
        {"selectedProxy", &AppModel::selectedProxyChanged, [id](AppModel& m) { m.selectedProxy.set(id); }},
        {"showPill", &AppModel::showPillChanged, [](AppModel& m) { m.showPill.set(!m.showPill()); }},
        {"autoRelaunch", &AppModel::autoRelaunchChanged, [](AppModel& m) { m.autoRelaunch.set(!m.autoRelaunch()); }},
        {"launchAtLogin", &AppModel::launchAtLoginChanged,
         [](AppModel& m) { m.launchAtLogin.set(!m.launchAtLogin()); }},
        {"showUninstall", &AppModel::showUninstallChanged, [](AppModel& m) { m.showUninstall.set(true); }},
        {"heldForUpdate", &AppModel::heldForUpdateChanged, [](AppModel& m) { m.heldForUpdate.set({7}); }},
        {"staleEngine", &AppModel::staleEngineChanged, [](AppModel& m) { m.staleEngine.set(true); }},
        {"keyringUnavailable", &AppModel::keyringUnavailableChanged,
         [](AppModel& m) { m.keyringUnavailable.set(!m.keyringUnavailable()); }},
        {"setupGoals", &AppModel::setupGoalsChanged,
         [](AppModel& m) { m.setupGoals.set(std::set<SetupGoal>{SetupGoal::block}); }},
        {"setupDismissed", &AppModel::setupDismissedChanged,
         [](AppModel& m) { m.setupDismissed.set(!m.setupDismissed()); }},
        {"verifiedCountry", &AppModel::verifiedCountryChanged, [](AppModel& m) { m.verifiedCountry.set("JP"); }},
        {"services", &AppModel::servicesChanged, [](AppModel& m) { m.services.set({}); }},
        {"partners", &AppModel::partnersChanged, [](AppModel& m) { m.partners.set({}); }},
        {"clipboardProxy", &AppModel::clipboardProxyChanged,
         [](AppModel& m) { m.clipboardProxy.set(ProxyImport::parse("socks5://proxy.example:1080", ProxyKind::socks5)); }},
        {"purchase", &AppModel::purchaseChanged,
         [](AppModel& m) {
             Partner seller;
             seller.id = "seller";
             m.purchase.set(seller);
         }},
        {"setupStage", &AppModel::setupStageChanged, [](AppModel& m) { m.setupStage.set(SetupStage::apps); }},
        {"setupPicks", &AppModel::setupPicksChanged,
         [](AppModel& m) {
             SetupPick pick;
             pick.item = {SetupPick::Item::Kind::site, "mail.example"};
             m.setupPicks.set({pick});
         }},
        {"buyingProxy", &AppModel::buyingProxyChanged, [](AppModel& m) { m.buyingProxy.set(true); }},
        {"editingProxy", &AppModel::editingProxyChanged, [id](AppModel& m) { m.editingProxy.set(id); }},
        {"networkSeen", &AppModel::networkSeenChanged,
         [](AppModel& m) {
             NetworkSeen seen;
             seen.vpn = NetworkSeen::Seen{"203.0.113.9", "NL"};
             m.networkSeen.set(seen);
         }},
        {"installedApps", &AppModel::installedAppsChanged,
         [](AppModel& m) { m.installedApps.set(std::make_shared<const ApplicationDirectory>()); }},
        {"launching", &AppModel::launchingChanged,
         [](AppModel& m) {
             const auto rule = AppRoute::make(Uuid::random(), ApplicationRule{"/opt/mail", "Mail", "mail", {"mail"}},
                                              AppMode::direct, std::nullopt);
             m.profile.mutate([&rule](RoutingProfile& p) { p.routes.push_back(rule); });
             // Not running: it is opened on a later turn, and is being opened until then.
             m.apps().open(rule.id);
         }},
        {"the proxies page, asked for by an edit", &AppModel::mainWindowRequested,
         [](AppModel& m) { m.edits().openProxies(std::nullopt); }},
        {"a new run of the setup", &AppModel::mainWindowRequested, [](AppModel& m) { m.setup().restartSetup(); }},
    };
    for (const auto& relay : relays) {
        SCOPED_TRACE(relay.name);
        ModelHarness harness;
        auto model = harness.make();
        QSignalSpy heard(model.get(), relay.signal);
        relay.change(*model);
        EXPECT_EQ(heard.count(), 1);
    }
}

}  // namespace
}  // namespace vorlane::testing
