#pragma once
// The app's one model: the user's profile and settings, the engine's last word, and every
// operation the views call. Display-free; confined to the main thread. Each published value
// has one signal, emitted after the change. The operations of each subsystem live in their
// own source files.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "app/model/AppServices.h"
#include "app/model/Diagnostics.h"
#include "app/model/AppLauncher.h"
#include "app/model/history/History.h"
#include "app/model/LaunchRecord.h"
#include "app/model/ListItem.h"
#include "app/model/ModelTypes.h"
#include "app/model/Published.h"
#include "app/model/SetupTypes.h"
#include "app/model/SiteDraft.h"
#include "app/services/ProxyCredentialStore.h"
#include "engine/apps/ProxyImport.h"
#include "engine/exitcheck/ServiceInfo.h"
#include "engine/model/EngineState.h"
#include "engine/protocol/EngineStatus.h"

namespace vorlane {

class AppModel final : public QObject {
    Q_OBJECT
public:
    template <class T>
    using Value = Published<AppModel, T>;

    // --- constants -------------------------------------------------------------------------
    static constexpr double kPollInterval = 3.0;
    static constexpr double kPushDelay = 0.35;
    static constexpr double kNoticeLifetime = 5.0;
    static constexpr double kMismatchBeforeReactivation = 15.0;
    static constexpr double kMismatchBeforeStale = 45.0;
    static constexpr double kFirstVerdictDelay = 20.0;

    AppModel(AppServices injected, AppEnvironment environment, QObject* parent = nullptr);
    ~AppModel() override;

    // --- published state -------------------------------------------------------------------
    Value<RoutingProfile> profile{this, &AppModel::profileChanged};
    Value<std::map<Uuid, std::string>> passwords{this, &AppModel::passwordsChanged};
    Value<std::optional<EngineStatus>> status{this, &AppModel::statusChanged};
    Value<std::set<Uuid>> ignoredDown{this, &AppModel::ignoredDownChanged};
    Value<EngineAvailability> availability{this, &AppModel::availabilityChanged};
    Value<std::map<Uuid, RunningApp>> running{this, &AppModel::runningChanged};
    Value<std::optional<Uuid>> frontmost{this, &AppModel::frontmostChanged};
    Value<std::map<Uuid, LaunchRecord>> launches{this, &AppModel::launchesChanged};
    Value<std::optional<std::string>> notice{this, &AppModel::noticeChanged};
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

    // --- plain state -----------------------------------------------------------------------
    bool extendingSelection = false;
    std::optional<Uuid> selectionAnchor;
    std::optional<Date> heldSince;
    bool proxiesSeen = false;
    Date launchedAt;
    std::optional<bool> soundProtected;
    std::set<std::string> soundWarnings;
    std::optional<Date> engineMismatchSince;
    bool engineAskedAgain = false;
    std::vector<std::string> purchaseCountries;
    bool setupSeeded = false;
    std::map<std::string, Uuid> setupCommitted;
    std::set<Uuid> awaitingProxy() const { return awaitingProxy_; }
    void setAwaitingProxy(std::set<Uuid> ids);  // persisted
    std::int64_t clipboardSeen = -1;
    std::optional<Diagnostics> lastDiagnostics;
    std::set<Uuid> launching;
    std::map<Uuid, Date> autoRelaunched;
    std::map<Uuid, Date> protectedSince;
    std::optional<Date> lastGap;

    bool isDemo() const { return isDemo_; }
    EngineClient& client() { return *client_; }
    Prompts& prompts() { return *prompts_; }
    History& history() { return *history_; }
    const History& history() const { return *history_; }
    const ProxyCredentialStore& credentials() const { return credentials_; }
    SettingsStore& settings() { return services_.settings; }
    const AppServices& appServices() const { return services_; }
    const AppEnvironment& environment() const { return environment_; }
    Date now() const { return services_.clock.now(); }

    // --- stored state (the common end of every profile edit, the status observer) ----------
    void profileEdited();
    bool applyExitTimeZones();

    // --- profile file and earlier settings -------------------------------------------------
    std::optional<std::string> profileURL() const;
    std::optional<std::string> historyURL() const;
    void saveProfile();
    void loadProfile();
    void loadDemoProxies();
    void loadDemoProfile();

    // --- engine synchronisation ------------------------------------------------------------
    void start();
    void engineAvailabilityReported(const EngineAvailability& value);
    void registerLoginItem(bool enabled);
    void refreshStatus();
    void applyStatus(const EngineStatus& received);
    void schedulePush(bool immediately);
    EngineState engineSnapshot() const;
    void showNotice(const std::string& text);
    bool isPaused() const;
    void checkEngineBuild(const EngineStatus& received);
    bool pollInFlight() const { return pollInFlight_; }

    // --- held apps while the engine is replaced --------------------------------------------
    void holdPinnedApps();
    void resumeHeldApps();

    // --- engine operations -----------------------------------------------------------------
    void watchProtection();
    std::set<Uuid> affectedItems(Date date) const;
    void setPaused(bool paused);
    void reactivateEngine();
    // The text to show, or absent.
    void uninstall(std::function<void(std::optional<std::string>)> done);
    std::string password(const Uuid& proxyID) const;
    std::optional<ProxyHealth> proxyHealth(const Uuid& proxyID) const;
    void checkProxy(const Uuid& proxyID);

    // --- diagnostics -----------------------------------------------------------------------
    void writeDiagnostics();
    Diagnostics::Route diagnosticsRoute(const AppRoute& route) const;
    Diagnostics buildDiagnostics() const;

    // --- the list of rules: lines, search, selection, comments, order ----------------------
    std::vector<SiteRule> ungroupedSites() const;
    std::vector<ListItem> items() const;
    std::size_t itemCount() const;
    std::vector<VisibleLine> visibleItems() const;
    // A click on a line, with the keys held at that moment.
    void select(const Uuid& id, ClickModifiers modifiers = {});
    bool isSelected(const Uuid& id) const;
    std::vector<ListItem> selectedItems() const;
    void flash(const Uuid& id);
    std::string note(const Uuid& id) const;
    void setNote(const std::string& text, const Uuid& id);
    std::string itemsTitle(const std::vector<Uuid>& ids) const;
    void moveItem(const Uuid& dragged, const Uuid& target);
    // The ids a line's "Remove from Vorlane" acts on: the multi-selection in list order when
    // the line is part of it, else the line alone.
    std::vector<Uuid> menuTargets(const Uuid& id) const;

    // --- tidying and look-ups ------------------------------------------------------------
    void reconcile();
    std::optional<AppRoute> route(const Uuid& id) const;
    std::optional<SiteRule> site(const Uuid& id) const;
    std::optional<SiteGroup> group(const Uuid& id) const;
    std::optional<AppRoute> otherCopy(const AppRoute& route) const;
    bool changesProxy(const Uuid& id, const Uuid& proxyID) const;

    // --- state lines of sites and groups -------------------------------------------------
    RouteState siteState(const SiteRule& site) const;
    RouteState groupState(const SiteGroup& group) const;

    // --- modes and proxies of rules ------------------------------------------------------
    static constexpr double kFlashDuration = 1.4;
    void setMode(AppMode mode, const Uuid& id);
    void setModes(AppMode mode, const std::vector<Uuid>& ids);
    void openProxies(const std::optional<Uuid>& proxyID);
    void setProxy(const Uuid& proxyID, const Uuid& id);
    void setProxies(const Uuid& proxyID, const std::vector<Uuid>& ids);
    bool confirmProxySwitch(const std::string& name, const Uuid& proxyID);
    std::optional<ProxyHealth> health(const std::optional<Uuid>& proxyID) const;

    // --- options of app rules ------------------------------------------------------------
    void setTimezone(const std::optional<std::string>& zone, const Uuid& id);
    void followExitZone(const Uuid& id);
    std::optional<std::string> exitZone(const AppRoute& route) const;
    void setLanguage(const std::optional<std::string>& language, const Uuid& id);
    void setBrowserProtection(bool on, const Uuid& id);

    // --- sites and site groups (the site sheet) ------------------------------------------
    // Whether the domain may be added; otherwise a note says where it is listed.
    bool whereListed(const std::string& domain, const std::optional<Uuid>& editing,
                     std::vector<std::string>& listedNotes) const;
    // The message for the sheet, or absent when it may close.
    std::optional<std::string> addSites(const SiteDraft& draft, const std::optional<Uuid>& editing);
    SiteDraft draft(const SiteGroup& group) const;
    std::optional<std::string> editGroupSites(const Uuid& id, const std::string& name,
                                              const std::vector<std::string>& fresh,
                                              const std::vector<std::string>& listedNotes);

    // --- removing rules ------------------------------------------------------------------
    void requestRemoval(const std::vector<Uuid>& ids);
    void removeItems(const std::vector<Uuid>& ids);
    void removeRule(const Uuid& id);
    void removeAllRules();

    // --- adding apps: desktop entries, app folders or executables ------------------------
    void addApps(const std::vector<std::string>& locations, bool showOverview);

    // --- running pinned apps -------------------------------------------------------------
    void refreshRunning();
    std::optional<std::string> relaunchReason(const AppRoute& route) const;
    bool runsSinceBeforeProtection(const AppRoute& route) const;
    bool openedOutside(const Uuid& id) const;

    // --- opening, closing and relaunching apps -------------------------------------------
    static constexpr double kWorkspacePollInterval = 1.0;
    static constexpr double kRecentLaunch = 120.0;
    static constexpr double kAutoRelaunchPause = 60.0;
    // The argument of a relaunch: "--replacing=PID" names the instance that quits once the new
    // one has started.
    static constexpr std::string_view kReplacingArgument = "--replacing=";
    // Quitting a running app to open it again asks first unless `confirmQuit` is false (the
    // relaunch of an app just opened outside Vorlane, which the user's setting asks for).
    void open(const Uuid& id, bool confirmQuit = true);
    void close(const Uuid& id);
    bool isLaunching(const Uuid& id) const { return launching.contains(id); }
    void relaunchIfOpenedOutside(const RunningApp& app);
    void relaunchSelf();
    void saveLaunches();
    // Looks at the running processes about once a second; launches, exits and a change of the
    // active window each refresh the running apps, and a launch may be relaunched.
    void watchWorkspace();
    AppLauncher& appLauncher() { return *launcher_; }

    // --- the proxy list ------------------------------------------------------------------
    std::size_t addProxies(const std::vector<ProxyImport>& imports);
    void updateProxy(const ProxyProfile& proxy, const std::string& password);
    void requestRemoveProxy(const Uuid& id);
    void removeProxy(const Uuid& id);
    void removeAllProxies();
    std::vector<AppRoute> appsUsingProxy(const Uuid& id) const;
    void moveProxy(const Uuid& moved, const Uuid& target);
    void moveProxyToTop(const Uuid& id);

    // --- setup -----------------------------------------------------------------------------
    std::set<SetupGoal> activeSetupGoals() const;
    void removePick(const SetupPick& pick);
    void commitPicks();
    // 4 when the proxy step applies to the chosen goals, else 3.
    int setupStepCount() const;

    // --- protection status (least form; the protection subsystem replaces it) -------------
    std::string engineLabel() const;
    MenuBarState menuBarState() const;
    RouteState routeState(const AppRoute& route) const;
    std::vector<ProtectionItem> engineAndPinItems() const;
    std::vector<ProtectionItem> protectionChecks() const;
    ProtectionVerdict protectionVerdict() const;
    // One line under the overview's title: what is pinned, or what to do first.
    std::string pinSummary() const;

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
    // An operation asks for the main window to be shown and brought to the front.
    void mainWindowRequested();

private:
    void readStoredSettings(bool sampleProxiesOnly);
    void installPersistence();
    void onStatusAssigned();
    void onSelectedRouteAssigned();
    void finishPoll();
    void firstStatusCheck();

    AppServices services_;
    AppEnvironment environment_;
    bool isDemo_ = false;
    std::unique_ptr<EngineClient> client_;
    std::unique_ptr<Prompts> prompts_;
    std::unique_ptr<History> history_;
    ProxyCredentialStore credentials_;
    std::set<Uuid> awaitingProxy_;
    std::optional<Scheduler::TimerID> pushTask_;
    std::optional<Scheduler::TimerID> pollTimer_;
    std::optional<Scheduler::TimerID> noticeTask_;
    bool pollInFlight_ = false;
    std::unique_ptr<AppLauncher> launcher_;
    std::optional<Scheduler::TimerID> workspaceTimer_;
    std::vector<std::pair<std::int32_t, Date>> watchedProcesses_;
    std::optional<std::int32_t> watchedFrontmost_;

    void setLaunching(const Uuid& id, bool busy);
    // Each running instance of a pinned app once, with its start time (the key of a launch).
    std::vector<std::pair<RunningApp, Date>> pinnedInstances() const;
    void selectFirstItem();
    void journalRoute(const Uuid& id, AppMode mode, const std::optional<Uuid>& proxyID);
    void dropAwaiting(const Uuid& id);
};

}  // namespace vorlane
