#pragma once
// The app's one model: the parts that own each concern's state and operations, made here with
// the few parts each needs, and the names of the values the views observe (each kept by the part
// that computes it). Display-free; confined to the main thread. Each published value has one
// signal, emitted after the change. Every change of the profile, by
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
#include "app/model/AwaitingProxy.h"
#include "app/model/ClipboardOffer.h"
#include "app/model/DiagnosticsFile.h"
#include "app/model/AppQuit.h"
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
#include "app/model/SecretChanges.h"
#include "app/model/SetupFlow.h"
#include "app/model/SetupSummary.h"
#include "app/model/SetupTypes.h"
#include "app/model/SiteEdits.h"
#include "app/model/ViewSettings.h"
#include "app/model/WindowState.h"
#include "app/model/buying/CatalogueDownloads.h"
#include "app/model/proxies/ProxyPageFacts.h"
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
    // Made before the names below, which refer to the values the parts keep; the parts are made
    // in this order (and ended in the reverse one).
    AppServices services_;
    std::unique_ptr<Notices> notices_;
    std::unique_ptr<IgnoredOutages> ignored_;
    AppEnvironment environment_;
    bool isDemo_ = false;
    std::unique_ptr<EngineClient> client_;
    std::unique_ptr<Prompts> prompts_;
    std::unique_ptr<SecretChanges> secrets_;

    std::unique_ptr<WindowState> window_;
    std::unique_ptr<ProfileStore> profileStore_;
    // The day's history, handed to the recorder once that is made.
    std::unique_ptr<History> day_;
    std::unique_ptr<RuleList> list_;
    std::unique_ptr<AwaitingProxy> awaiting_;
    // The engine's side of the proxy list, whose part is made after the list.
    class ProxyEngine;
    std::unique_ptr<ProxyList::Engine> proxyEngine_;
    std::unique_ptr<ProxyList> proxies_;
    std::unique_ptr<RunningApps> apps_;
    std::unique_ptr<RuleEdits> edits_;
    std::unique_ptr<SiteEdits> sites_;
    std::unique_ptr<RuleRemoval> removal_;
    std::unique_ptr<CatalogueDownloads> catalogues_;
    std::unique_ptr<InstalledApplications> installed_;
    std::unique_ptr<SetupFlow> setup_;
    std::unique_ptr<ClipboardOffer> clipboardOffer_;
    std::unique_ptr<NetworkTrace> trace_;
    // What the engine's start and polls bring to the parts made after it.
    class EngineLinks;
    std::unique_ptr<EngineSync::Links> engineLinks_;
    std::unique_ptr<EngineSync> engine_;
    // What the checklist's buttons ask of the parts made after the protection.
    class ProtectionLinks;
    std::unique_ptr<Protection::Links> protectionLinks_;
    std::unique_ptr<Protection> protection_;
    std::unique_ptr<DiagnosticsFile> diagnostics_;
    std::unique_ptr<HistoryRecorder> recorder_;
    std::unique_ptr<AppOptions> options_;
    std::unique_ptr<EngineControl> engineControl_;
    std::unique_ptr<Uninstall> uninstall_;
    std::unique_ptr<AppQuit> quit_;
    std::unique_ptr<Updates> updates_;
    std::unique_ptr<ViewSettings> viewSettings_;
    std::unique_ptr<SupportDesk> support_;

public:
    static constexpr double kNoticeLifetime = Notices::kLifetime;

    AppModel(AppServices injected, AppEnvironment environment, QObject* parent = nullptr);
    ~AppModel() override;

    // --- published state -------------------------------------------------------------------
    // Each value is kept by the part that computes it; the model keeps its name and its signal
    // (which follows the part's) for the pages.
    decltype(ProfileStore::profile)& profile = profileStore_->profile;
    decltype(ProxyList::passwords)& passwords = proxies_->passwords;
    decltype(EngineSync::status)& status = engine_->status;
    decltype(IgnoredOutages::ids)& ignoredDown = ignored_->ids;
    decltype(EngineSync::availability)& availability = engine_->availability;
    decltype(RunningApps::running)& running = apps_->running;
    decltype(RunningApps::frontmost)& frontmost = apps_->frontmost;
    decltype(RunningApps::launches)& launches = apps_->launches;
    decltype(Notices::notice)& notice = notices_->notice;
    decltype(WindowState::section)& section = window_->section;
    decltype(RuleList::selectedRoute)& selectedRoute = list_->selectedRoute;
    decltype(RuleList::selection)& selection = list_->selection;
    decltype(RuleList::listQuery)& listQuery = list_->listQuery;
    decltype(RuleList::flashed)& flashed = list_->flashed;
    decltype(WindowState::editingGroup)& editingGroup = window_->editingGroup;
    decltype(WindowState::editingNote)& editingNote = window_->editingNote;
    decltype(RuleList::notes)& notes = list_->notes;
    decltype(WindowState::showAppPicker)& showAppPicker = window_->showAppPicker;
    decltype(WindowState::showSitePicker)& showSitePicker = window_->showSitePicker;
    decltype(ProxyList::selectedProxy)& selectedProxy = proxies_->selectedProxy;
    decltype(WindowState::showPill)& showPill = window_->showPill;
    decltype(RunningApps::autoRelaunch)& autoRelaunch = apps_->autoRelaunch;
    decltype(EngineControl::launchAtLogin)& launchAtLogin = engineControl_->launchAtLogin;
    decltype(WindowState::showUninstall)& showUninstall = window_->showUninstall;
    decltype(PinnedAppHold::heldForUpdate)& heldForUpdate = engine_->heldApps().heldForUpdate;
    decltype(EngineSync::staleEngine)& staleEngine = engine_->staleEngine;
    decltype(SecretChanges::keyringUnavailable)& keyringUnavailable = secrets_->keyringUnavailable;
    decltype(SetupFlow::setupGoals)& setupGoals = setup_->setupGoals;
    decltype(SetupFlow::setupDismissed)& setupDismissed = setup_->setupDismissed;
    decltype(SetupFlow::verifiedCountry)& verifiedCountry = setup_->verifiedCountry;
    decltype(CatalogueDownloads::services)& services = catalogues_->services;
    decltype(CatalogueDownloads::partners)& partners = catalogues_->partners;
    decltype(ClipboardOffer::clipboardProxy)& clipboardProxy = clipboardOffer_->clipboardProxy;
    decltype(WindowState::purchase)& purchase = window_->purchase;
    decltype(SetupFlow::setupStage)& setupStage = setup_->setupStage;
    decltype(SetupFlow::setupPicks)& setupPicks = setup_->setupPicks;
    decltype(WindowState::buyingProxy)& buyingProxy = window_->buyingProxy;
    decltype(ProxyList::editingProxy)& editingProxy = proxies_->editingProxy;
    decltype(NetworkTrace::networkSeen)& networkSeen = trace_->networkSeen;
    decltype(InstalledApplications::installedApps)& installedApps = installed_->installedApps;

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
    // Quitting the app, after asking where the service stops with it.
    AppQuit& appQuit() { return *quit_; }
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
    // What the proxies page and the setup's summary are worked out from, as they are now.
    ProxyPageFacts proxyPageFacts() const {
        return ProxyPageFacts(profile(), *proxies_, services(), now());
    }
    SetupSummaryFacts setupSummaryFacts() const {
        return SetupSummaryFacts(*list_, *setup_, *apps_, *engine_, profile());
    }

    // --- what every part shares ------------------------------------------------------------
    // Starts the engine, the status poll and the watch of running apps.
    void start();
    // Removes the engine with its files, the proxies' passwords and the login item, shows the
    // program and ends the app; `done` gets the text to show instead, or nothing.
    void uninstall(Uninstall::Done done) { uninstall_->run(std::move(done)); }
    // A transient line for the user, cleared after five seconds; a newer one replaces it.
    void showNotice(const std::string& text) { notices_->show(text); }
    bool isDemo() const { return isDemo_; }
    // Whether a model made for this environment runs the demo (decided once, when it is made).
    static bool demoWanted(const AppEnvironment& environment);
    bool isPaused() const { return engine_->paused(); }
    Date now() const { return services_.clock.now(); }
    EngineClient& client() { return *client_; }
    const ProxyCredentialStore& credentials() const { return secrets_->credentials(); }
    SettingsStore& settings() { return services_.settings; }
    // What the windows keep between runs.
    ViewSettings& viewSettings() { return *viewSettings_; }
    const ViewSettings& viewSettings() const { return *viewSettings_; }
    const AppServices& appServices() const { return services_; }
    const AppEnvironment& environment() const { return environment_; }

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
    // The installed apps changed: the directory above, which the checklist's service lines
    // look at too.
    void installedAppsChanged();
    // An operation asks for the main window to be shown and brought to the front.
    void mainWindowRequested();

private:
    void installObservers();
    std::unique_ptr<EngineClient> makeClient();
    std::unique_ptr<Prompts> makePrompts();
    std::unique_ptr<History> makeHistory();
    std::unique_ptr<HistoryRecorder> makeRecorder();
    // Each published name signals when the part's value does.
    void followParts();
};

}  // namespace vorlane
