#pragma once
// The app's one model: the values the views observe, and the parts that own each concern's
// state and operations, reached through it. Display-free; confined to the main thread. Each
// published value has one signal, emitted after the change. Every change of the profile, by
// whichever part, is tidied, saved and pushed to the engine by the model's one observer of it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "app/model/AppOptions.h"
#include "app/model/AppServices.h"
#include "app/model/ClipboardOffer.h"
#include "app/model/DiagnosticsFile.h"
#include "app/model/EngineControl.h"
#include "app/model/EngineSync.h"
#include "app/model/HistoryRecorder.h"
#include "app/model/IgnoredOutages.h"
#include "app/model/InstalledApplications.h"
#include "app/model/LaunchRecord.h"
#include "app/model/ModelTypes.h"
#include "app/model/NetworkTrace.h"
#include "app/model/Notices.h"
#include "app/model/ProfileStore.h"
#include "app/model/Protection.h"
#include "app/model/ProxyList.h"
#include "app/model/Published.h"
#include "app/model/RuleEdits.h"
#include "app/model/RuleList.h"
#include "app/model/RuleRemoval.h"
#include "app/model/RunningApps.h"
#include "app/model/SetupFlow.h"
#include "app/model/SetupTypes.h"
#include "app/model/SiteEdits.h"
#include "app/model/ViewSettings.h"
#include "app/model/buying/CatalogueDownloads.h"
#include "app/model/feedback/SupportDesk.h"
#include "app/model/uninstall/Uninstall.h"
#include "app/services/ProxyCredentialStore.h"
#include "app/services/Workspace.h"
#include "engine/apps/ApplicationDirectory.h"
#include "engine/apps/ProxyImport.h"
#include "engine/model/ServiceInfo.h"
#include "engine/protocol/EngineStatus.h"

namespace vorlane {

class Updates;

class AppModel final : public QObject {
    Q_OBJECT
    // Made before the values below: the names a part's values keep on the model refer to them.
    AppServices services_;
    std::unique_ptr<Notices> notices_;
    std::unique_ptr<IgnoredOutages> ignored_;

public:
    template <class T>
    using Value = Published<AppModel, T>;

    static constexpr double kNoticeLifetime = Notices::kLifetime;

    AppModel(AppServices injected, AppEnvironment environment, QObject* parent = nullptr);
    ~AppModel() override;

    // --- published state -------------------------------------------------------------------
    Value<RoutingProfile> profile{this, &AppModel::profileChanged};
    Value<std::map<Uuid, std::string>> passwords{this, &AppModel::passwordsChanged};
    Value<std::optional<EngineStatus>> status{this, &AppModel::statusChanged};
    // Kept by the ignored outages (`ignoredDownChanged` follows theirs).
    Published<IgnoredOutages, std::set<Uuid>>& ignoredDown = ignored_->ids;
    Value<EngineAvailability> availability{this, &AppModel::availabilityChanged};
    Value<std::map<Uuid, RunningApp>> running{this, &AppModel::runningChanged};
    Value<std::optional<Uuid>> frontmost{this, &AppModel::frontmostChanged};
    Value<std::map<Uuid, LaunchRecord>> launches{this, &AppModel::launchesChanged};
    // Kept by the notices (`noticeChanged` follows theirs).
    Published<Notices, std::optional<std::string>>& notice = notices_->notice;
    Value<HubSection> section{this, &AppModel::sectionChanged, HubSection::protection};
    Value<std::optional<Uuid>> selectedRoute{this, &AppModel::selectedRouteChanged};
    Value<std::set<Uuid>> selection{this, &AppModel::selectionChanged};
    Value<std::string> listQuery{this, &AppModel::listQueryChanged};
    Value<std::optional<Uuid>> flashed{this, &AppModel::flashedChanged};
    Value<std::optional<Uuid>> editingGroup{this, &AppModel::editingGroupChanged};
    Value<std::optional<Uuid>> editingNote{this, &AppModel::editingNoteChanged};
    Value<std::map<std::string, std::string>> notes{this, &AppModel::notesChanged};
    Value<bool> showAppPicker{this, &AppModel::showAppPickerChanged};
    Value<bool> showSitePicker{this, &AppModel::showSitePickerChanged};
    Value<std::optional<Uuid>> selectedProxy{this, &AppModel::selectedProxyChanged};
    Value<bool> showPill{this, &AppModel::showPillChanged, true};
    Value<bool> autoRelaunch{this, &AppModel::autoRelaunchChanged, true};
    Value<bool> launchAtLogin{this, &AppModel::launchAtLoginChanged};
    Value<bool> showUninstall{this, &AppModel::showUninstallChanged};
    Value<std::vector<std::int32_t>> heldForUpdate{this, &AppModel::heldForUpdateChanged};
    Value<bool> staleEngine{this, &AppModel::staleEngineChanged};
    // The password store did not answer the last time it was used (or checked at start):
    // passwords are not kept. Cleared by the next use that succeeds.
    Value<bool> keyringUnavailable{this, &AppModel::keyringUnavailableChanged};
    Value<std::optional<std::set<SetupGoal>>> setupGoals{this, &AppModel::setupGoalsChanged};
    Value<bool> setupDismissed{this, &AppModel::setupDismissedChanged};
    Value<std::optional<std::string>> verifiedCountry{this, &AppModel::verifiedCountryChanged};
    Value<std::vector<ServiceInfo>> services{this, &AppModel::servicesChanged};
    Value<std::vector<Partner>> partners{this, &AppModel::partnersChanged};
    Value<std::optional<ProxyImport>> clipboardProxy{this, &AppModel::clipboardProxyChanged};
    Value<std::optional<Partner>> purchase{this, &AppModel::purchaseChanged};
    Value<SetupStage> setupStage{this, &AppModel::setupStageChanged, SetupStage::goals};
    Value<std::vector<SetupPick>> setupPicks{this, &AppModel::setupPicksChanged};
    Value<bool> buyingProxy{this, &AppModel::buyingProxyChanged};
    Value<std::optional<Uuid>> editingProxy{this, &AppModel::editingProxyChanged};
    Value<NetworkSeen> networkSeen{this, &AppModel::networkSeenChanged};
    // The applications of the application folders at their last read (none before the first).
    Value<std::shared_ptr<const ApplicationDirectory>> installedApps{this, &AppModel::installedAppsChanged};

    // --- the parts -------------------------------------------------------------------------
    // The list of rules: its lines, search, selection, comments, order and look-ups.
    RuleList& list() { return *list_; }
    const RuleList& list() const { return *list_; }
    // Modes and proxies of rules, and adding apps.
    RuleEdits& edits() { return *edits_; }
    // The launch options of app rules: time zone, language, browser gateway.
    AppOptions& options() { return *options_; }
    // The site sheet: adding sites and editing groups.
    SiteEdits& sites() { return *sites_; }
    RuleRemoval& removal() { return *removal_; }
    // The proxy list, its passwords, health and checks.
    ProxyList& proxies() { return *proxies_; }
    const ProxyList& proxies() const { return *proxies_; }
    // Running pinned apps, and opening, closing and relaunching them.
    RunningApps& apps() { return *apps_; }
    const RunningApps& apps() const { return *apps_; }
    SetupFlow& setup() { return *setup_; }
    const SetupFlow& setup() const { return *setup_; }
    // A proxy line copied to the clipboard, offered for adoption.
    ClipboardOffer& clipboardOffer() { return *clipboardOffer_; }
    // Newer service and partner catalogues from the maker's server.
    CatalogueDownloads& catalogues() { return *catalogues_; }
    // Reading the installed applications, off the main thread.
    InstalledApplications& installed() { return *installed_; }
    // Route states, the checklist and its verdict, and the protection sounds.
    Protection& protection() { return *protection_; }
    const Protection& protection() const { return *protection_; }
    // What the internet sees of this computer, through the VPN and around it.
    NetworkTrace& trace() { return *trace_; }
    const NetworkTrace& trace() const { return *trace_; }
    // Keeping the engine in step: start, push, poll.
    EngineSync& engine() { return *engine_; }
    const EngineSync& engine() const { return *engine_; }
    // Pausing and reactivating the engine; the login item.
    EngineControl& engineControl() { return *engineControl_; }
    // Removing Vorlane from this computer.
    Uninstall& uninstaller() { return *uninstall_; }
    // The status of each poll folded into the history.
    HistoryRecorder& recorder() { return *recorder_; }
    History& history() { return recorder_->history(); }
    const History& history() const { return recorder_->history(); }
    DiagnosticsFile& diagnostics() { return *diagnostics_; }
    // The maker's web service: feedback forms and release notes.
    const SupportDesk& support() const { return *support_; }
    // The app's updater: started by the app once its window shows, ended before its services go.
    Updates& updates() { return *updates_; }
    const Updates& updates() const { return *updates_; }
    ProfileStore& profileStore() { return *profileStore_; }

    // --- what every part shares ------------------------------------------------------------
    // Starts the engine, the status poll and the watch of running apps.
    void start();
    // Removes the engine with its files, the proxies' passwords and the login item, shows the
    // program and ends the app; `done` gets the text to show instead, or nothing.
    void uninstall(Uninstall::Done done) { uninstall_->run(std::move(done)); }
    // A transient line for the user, cleared after five seconds; a newer one replaces it.
    void showNotice(const std::string& text) { notices_->show(text); }
    Notices& notices() { return *notices_; }
    // The proxies whose outage the user ignores, until it ends.
    IgnoredOutages& ignoredOutages() { return *ignored_; }
    const IgnoredOutages& ignoredOutages() const { return *ignored_; }
    bool isDemo() const { return isDemo_; }
    // Whether a model made for this environment runs the demo (decided once, when it is made).
    static bool demoWanted(const AppEnvironment& environment);
    bool isPaused() const { return availability().kind() == EngineAvailability::Kind::paused; }
    Date now() const { return services_.clock.now(); }
    EngineClient& client() { return *client_; }
    Prompts& prompts() { return *prompts_; }
    const ProxyCredentialStore& credentials() const { return credentials_; }
    // Changes the stored passwords away from the main thread, after every change asked for
    // earlier; `then` hears back on the main thread with the failure's text, if any, unless the
    // model is gone by then.
    using SecretChange = std::function<void(const ProxyCredentialStore&)>;
    void changeSecrets(SecretChange change, std::function<void(std::optional<std::string>)> then = {});
    SettingsStore& settings() { return services_.settings; }
    // What the windows keep between runs.
    ViewSettings& viewSettings() { return *viewSettings_; }
    const ViewSettings& viewSettings() const { return *viewSettings_; }
    const AppServices& appServices() const { return services_; }
    const AppEnvironment& environment() const { return environment_; }
    BackgroundWork& work() { return services_.work; }

signals:
    void profileChanged();
    void passwordsChanged();
    void statusChanged();
    void ignoredDownChanged();
    void availabilityChanged();
    void runningChanged();
    void frontmostChanged();
    void launchesChanged();
    void noticeChanged();
    void sectionChanged();
    void selectedRouteChanged();
    void selectionChanged();
    void listQueryChanged();
    void flashedChanged();
    void editingGroupChanged();
    void editingNoteChanged();
    void notesChanged();
    void showAppPickerChanged();
    void showSitePickerChanged();
    void selectedProxyChanged();
    void showPillChanged();
    void autoRelaunchChanged();
    void launchAtLoginChanged();
    void showUninstallChanged();
    void heldForUpdateChanged();
    void staleEngineChanged();
    void keyringUnavailableChanged();
    void setupGoalsChanged();
    void setupDismissedChanged();
    void verifiedCountryChanged();
    void servicesChanged();
    void partnersChanged();
    void clipboardProxyChanged();
    void purchaseChanged();
    void setupStageChanged();
    void setupPicksChanged();
    void buyingProxyChanged();
    void editingProxyChanged();
    void networkSeenChanged();
    // The set of rules being opened, closed or relaunched changed.
    void launchingChanged();
    // The installed apps changed: the directory above, or the names of the desktop entries that
    // the checklist's service lines look at.
    void installedAppsChanged();
    // An operation asks for the main window to be shown and brought to the front.
    void mainWindowRequested();

private:
    void readStoredSettings(bool sampleProxiesOnly);
    void installObservers();
    void onProfileChanged();
    void onStatusAssigned();
    void onSelectedRouteAssigned();

    AppEnvironment environment_;
    bool isDemo_ = false;
    std::unique_ptr<EngineClient> client_;
    std::unique_ptr<Prompts> prompts_;
    ProxyCredentialStore credentials_;

    std::unique_ptr<ProfileStore> profileStore_;
    std::unique_ptr<RuleList> list_;
    std::unique_ptr<RuleEdits> edits_;
    std::unique_ptr<AppOptions> options_;
    std::unique_ptr<SiteEdits> sites_;
    std::unique_ptr<RuleRemoval> removal_;
    std::unique_ptr<ProxyList> proxies_;
    std::unique_ptr<RunningApps> apps_;
    std::unique_ptr<SetupFlow> setup_;
    std::unique_ptr<ClipboardOffer> clipboardOffer_;
    std::unique_ptr<CatalogueDownloads> catalogues_;
    std::unique_ptr<InstalledApplications> installed_;
    std::unique_ptr<Protection> protection_;
    std::unique_ptr<NetworkTrace> trace_;
    std::unique_ptr<HistoryRecorder> recorder_;
    std::unique_ptr<DiagnosticsFile> diagnostics_;
    std::unique_ptr<EngineSync> engine_;
    std::unique_ptr<EngineControl> engineControl_;
    std::unique_ptr<Uninstall> uninstall_;
    std::unique_ptr<Updates> updates_;
    std::unique_ptr<ViewSettings> viewSettings_;
    std::unique_ptr<SupportDesk> support_;
};

}  // namespace vorlane
