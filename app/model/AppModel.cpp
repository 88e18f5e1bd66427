// Construction of the model: the demo decision, the parts (each reading its own stored
// settings), the history, the profile (the user's or the sample one), the observers, and the
// first look at running apps.
#include "app/model/AppModel.h"

#include <algorithm>

#include <QPointer>

#include "app/model/updates/Updates.h"
#include "app/services/DemoEngine.h"
#include "app/services/Texts.h"
#include "engine/model/Brand.h"

namespace vorlane {

class AppModel::ProxyEngine final : public ProxyList::Engine {
public:
    explicit ProxyEngine(AppModel& model) : model_(model) {}
    const std::optional<EngineStatus>& status() const override { return model_.status(); }
    void check(const Uuid& proxyID, std::function<void(const std::optional<std::string>&)> done) override {
        model_.engine().checkProxy(proxyID, std::move(done));
    }

private:
    AppModel& model_;
};

class AppModel::EngineLinks final : public EngineSync::Links {
public:
    explicit EngineLinks(AppModel& model) : model_(model) {}
    void registerLoginItem() override { model_.engineControl().registerLoginItem(true); }
    bool launchAtLogin() const override { return model_.launchAtLogin(); }
    void recordPoll() override { model_.recorder().recordPoll(); }
    void recordWithoutEngine() override { model_.recorder().recordWithoutEngine(); }
    void watchProtection() override { model_.protection().watchProtection(); }
    void writeDiagnostics() override { model_.diagnostics().write(); }

private:
    AppModel& model_;
};

class AppModel::ProtectionLinks final : public Protection::Links {
public:
    explicit ProtectionLinks(AppModel& model) : model_(model) {}
    void followExitZone(const Uuid& id) override { model_.options().followExitZone(id); }
    void openApproval() override { model_.engineControl().openApproval(); }
    void reactivateEngine() override { model_.engineControl().reactivateEngine(); }
    void resume() override { model_.engineControl().setPaused(false); }

private:
    AppModel& model_;
};

namespace {

// The profile's normal form: groups without sites are dropped, and each group takes the mode
// and proxy of its first site.
void alignGroups(RoutingProfile& profile) {
    std::vector<SiteGroup> tidy;
    tidy.reserve(profile.groups.size());
    for (const auto& group : profile.groups) {
        const auto first = std::find_if(profile.sites.begin(), profile.sites.end(),
                                        [&group](const SiteRule& site) { return site.groupID == group.id; });
        if (first == profile.sites.end()) continue;
        SiteGroup aligned = group;
        aligned.mode = first->mode;
        aligned.proxyID = first->proxyID;
        tidy.push_back(std::move(aligned));
    }
    if (tidy != profile.groups) profile.groups = std::move(tidy);
}

// The preview build shows the sample proxies alone, unless asked for the whole sample.
bool sampleProxiesOnly(const AppEnvironment& environment) {
    return environment.bundleID == Brand::previewID && !environment.flag("VORLANE_DEMO_DATA");
}

}  // namespace

bool AppModel::demoWanted(const AppEnvironment& environment) {
    return environment.flag("VORLANE_DEMO") || environment.flag("TAMBERLOX_DEMO") ||
           environment.bundleID == Brand::previewID || environment.bundleID.ends_with(".updatetest");
}

AppModel::AppModel(AppServices injected, AppEnvironment environment, QObject* parent)
    : QObject(parent),
      services_(std::move(injected)),
      notices_(std::make_unique<Notices>(services_.scheduler)),
      ignored_(std::make_unique<IgnoredOutages>()),
      environment_(std::move(environment)),
      isDemo_(demoWanted(environment_)),
      client_(makeClient()),
      prompts_(makePrompts()),
      secrets_(std::make_unique<SecretChanges>(services_.secrets, services_.secretWrites)),
      window_(std::make_unique<WindowState>(services_.settings)),
      profileStore_(std::make_unique<ProfileStore>(services_.writes, services_.settings, services_.clock, environment_,
                                                  isDemo_, *notices_)),
      day_(makeHistory()),
      list_(std::make_unique<RuleList>(*profileStore_, services_.settings, services_.scheduler)),
      awaiting_(std::make_unique<AwaitingProxy>(services_.settings, isDemo_)),
      proxyEngine_(std::make_unique<ProxyEngine>(*this)),
      proxies_(std::make_unique<ProxyList>(*profileStore_, *awaiting_, *secrets_, *day_, *prompts_, *notices_,
                                           services_.sounds, services_.scheduler, services_.clock, isDemo_,
                                           *proxyEngine_)),
      apps_(std::make_unique<RunningApps>(services_, environment_, *profileStore_, *list_, *day_, *prompts_, *notices_,
                                          isDemo_)),
      edits_(std::make_unique<RuleEdits>(*profileStore_, *list_, *awaiting_, *proxies_, *apps_, *window_, *day_,
                                         *prompts_, *notices_, services_.sounds, services_.clock,
                                         environment_.applicationFolders)),
      sites_(std::make_unique<SiteEdits>(*profileStore_, *list_, *edits_, *window_, *prompts_, *notices_)),
      removal_(std::make_unique<RuleRemoval>(*profileStore_, *list_, *edits_, *apps_, *prompts_, *notices_)),
      catalogues_(std::make_unique<CatalogueDownloads>(services_.http,
                                                       CatalogueServer::fromEnvironment(environment_.variables))),
      installed_(std::make_unique<InstalledApplications>(services_.installedApps)),
      setup_(std::make_unique<SetupFlow>(
          *profileStore_, *list_, *edits_, *removal_, *installed_, *catalogues_, *window_,
          environment_.applicationFolders,
          SetupFlow::Kept{services_.settings, isDemo_,
                          sampleProxiesOnly(environment_) || environment_.flag("VORLANE_DEMO_SETUP")})),
      clipboardOffer_(std::make_unique<ClipboardOffer>(services_.clipboard, *profileStore_, *proxies_, *notices_)),
      trace_(std::make_unique<NetworkTrace>(services_.clock, services_.http, services_.aroundTrace,
                                            environment_.variables, isDemo_)),
      engineLinks_(std::make_unique<EngineLinks>(*this)),
      engine_(std::make_unique<EngineSync>(*profileStore_, *proxies_, *apps_, *client_, services_, environment_,
                                           *notices_, isDemo_, *engineLinks_)),
      protectionLinks_(std::make_unique<ProtectionLinks>(*this)),
      protection_(std::make_unique<Protection>(
          ProtectionFacts{*profileStore_, *list_, *awaiting_, *proxies_, *apps_, *engine_, *trace_, *ignored_,
                          *catalogues_, services_.installedApps, services_.clock, environment_, isDemo_},
          *edits_, *apps_, *ignored_, *list_, *window_, services_.sounds, *protectionLinks_)),
      diagnostics_(std::make_unique<DiagnosticsFile>(*profileStore_, *protection_, *apps_, *engine_, *proxies_,
                                                     services_.writes, isDemo_)),
      recorder_(makeRecorder()),
      options_(std::make_unique<AppOptions>(*profileStore_, *list_, *proxies_, *engine_, *recorder_, services_.clock)),
      engineControl_(std::make_unique<EngineControl>(*protection_, *engine_, *client_, *prompts_, *recorder_, *notices_,
                                                     services_.loginItems, services_.clock, isDemo_)),
      uninstall_(std::make_unique<Uninstall>(*client_, *secrets_, *engineControl_, *prompts_, environment_, services_.quit,
                                             isDemo_)),
      quit_(std::make_unique<AppQuit>(*engine_, *profileStore_, *engineControl_, *prompts_, environment_, services_.quit,
                                      isDemo_)),
      updates_(std::make_unique<Updates>()),
      viewSettings_(std::make_unique<ViewSettings>(services_.settings)),
      support_(std::make_unique<SupportDesk>(services_.http, environment_.variables)) {
    installed_->follow();
    followParts();
    launchAtLogin.setSilently(services_.loginItems.isEnabled());

    if (!isDemo_) {
        profileStore_->load();
        proxies_->loadPasswords();
    } else if (sampleProxiesOnly(environment_)) {
        passwords.setSilently(profileStore_->loadDemoProxies());
    } else if (!environment_.flag("VORLANE_DEMO_EMPTY")) {
        passwords.setSilently(profileStore_->loadDemoProfile());
        history().seedSamples(profile(), now());
    }

    const auto& routes = profile().routes;
    selectedRoute.setSilently(routes.empty() ? std::nullopt : std::optional<Uuid>(routes.front().id));
    list_->selectShownLineOnly();

    setup_->closeIfSetUpBefore();
    section.setSilently(setupDismissed() ? HubSection::protection : HubSection::setup);

    installObservers();

    apps_->refreshRunning();
    for (const auto& [id, app] : running()) apps_->relaunchIfOpenedOutside(app);
}

std::unique_ptr<EngineClient> AppModel::makeClient() {
    if (isDemo_) {
        return std::make_unique<DemoEngine>(services_.scheduler, services_.clock, environment_.flag("VORLANE_DEMO_HOSTING"));
    }
    return services_.makeLiveEngine();
}

std::unique_ptr<Prompts> AppModel::makePrompts() {
    if (!isDemo_ && services_.makeAlertPrompts) return services_.makeAlertPrompts();
    return std::make_unique<AllowAll>();
}

std::unique_ptr<History> AppModel::makeHistory() {
    // The day's history is read off the main thread: the window shows first and the day fills in.
    QPointer<AppModel> model(this);
    return std::make_unique<History>(
        isDemo_ ? std::nullopt : profileStore_->historyPath(), now(), &services_.writes, services_.work,
        [model](const History& read) {
            if (!model) return;
            if (const auto& aside = read.setAside())
                model->showNotice(localized("Your history couldn't be read. The file was kept as %@", {*aside}));
        });
}

std::unique_ptr<HistoryRecorder> AppModel::makeRecorder() {
    return std::make_unique<HistoryRecorder>(*profileStore_, *engine_, services_.workspace, services_.clock,
                                             std::move(day_));
}

void AppModel::followParts() {
    // Every value the protection's lines read, relayed to its one signal before anyone else hears
    // the model's.
    for (auto signal : {&AppModel::availabilityChanged, &AppModel::profileChanged, &AppModel::statusChanged,
                        &AppModel::runningChanged, &AppModel::launchesChanged, &AppModel::ignoredDownChanged,
                        &AppModel::passwordsChanged, &AppModel::staleEngineChanged, &AppModel::networkSeenChanged,
                        &AppModel::servicesChanged, &AppModel::installedAppsChanged,
                        &AppModel::keyringUnavailableChanged}) {
        connect(this, signal, protection_.get(), &Protection::changed);
    }
    connect(notices_.get(), &Notices::changed, this, &AppModel::noticeChanged);
    connect(ignored_.get(), &IgnoredOutages::changed, this, &AppModel::ignoredDownChanged);
    connect(secrets_.get(), &SecretChanges::keyringUnavailableChanged, this, &AppModel::keyringUnavailableChanged);
    connect(profileStore_.get(), &ProfileStore::profileChanged, this, &AppModel::profileChanged);
    connect(proxies_.get(), &ProxyList::passwordsChanged, this, &AppModel::passwordsChanged);
    connect(proxies_.get(), &ProxyList::selectedProxyChanged, this, &AppModel::selectedProxyChanged);
    connect(proxies_.get(), &ProxyList::editingProxyChanged, this, &AppModel::editingProxyChanged);
    // Where a route of an app rule changed, the rules that follow their proxy's exit take its zone.
    connect(proxies_.get(), &ProxyList::appRoutesChanged, this, [this] { options_->applyExitTimeZones(); });
    connect(edits_.get(), &RuleEdits::appRoutesChanged, this, [this] { options_->applyExitTimeZones(); });
    connect(edits_.get(), &RuleEdits::mainWindowRequested, this, &AppModel::mainWindowRequested);
    connect(engine_.get(), &EngineSync::statusChanged, this, &AppModel::statusChanged);
    connect(engine_.get(), &EngineSync::availabilityChanged, this, &AppModel::availabilityChanged);
    connect(engine_.get(), &EngineSync::staleEngineChanged, this, &AppModel::staleEngineChanged);
    connect(&engine_->heldApps(), &PinnedAppHold::heldForUpdateChanged, this, &AppModel::heldForUpdateChanged);
    connect(apps_.get(), &RunningApps::runningChanged, this, &AppModel::runningChanged);
    connect(apps_.get(), &RunningApps::frontmostChanged, this, &AppModel::frontmostChanged);
    connect(apps_.get(), &RunningApps::launchesChanged, this, &AppModel::launchesChanged);
    connect(apps_.get(), &RunningApps::autoRelaunchChanged, this, &AppModel::autoRelaunchChanged);
    connect(apps_.get(), &RunningApps::launchingChanged, this, &AppModel::launchingChanged);
    connect(list_.get(), &RuleList::selectedRouteChanged, this, &AppModel::selectedRouteChanged);
    connect(list_.get(), &RuleList::selectionChanged, this, &AppModel::selectionChanged);
    connect(list_.get(), &RuleList::listQueryChanged, this, &AppModel::listQueryChanged);
    connect(list_.get(), &RuleList::flashedChanged, this, &AppModel::flashedChanged);
    connect(list_.get(), &RuleList::notesChanged, this, &AppModel::notesChanged);
    connect(setup_.get(), &SetupFlow::setupGoalsChanged, this, &AppModel::setupGoalsChanged);
    connect(setup_.get(), &SetupFlow::setupDismissedChanged, this, &AppModel::setupDismissedChanged);
    connect(setup_.get(), &SetupFlow::setupStageChanged, this, &AppModel::setupStageChanged);
    connect(setup_.get(), &SetupFlow::setupPicksChanged, this, &AppModel::setupPicksChanged);
    connect(setup_.get(), &SetupFlow::verifiedCountryChanged, this, &AppModel::verifiedCountryChanged);
    connect(setup_.get(), &SetupFlow::appRoutesChanged, this, [this] { options_->applyExitTimeZones(); });
    connect(setup_.get(), &SetupFlow::mainWindowRequested, this, &AppModel::mainWindowRequested);
    connect(removal_.get(), &RuleRemoval::everyRuleRemoved, setup_.get(), &SetupFlow::forgetPicks);
    connect(catalogues_.get(), &CatalogueDownloads::servicesChanged, this, &AppModel::servicesChanged);
    connect(catalogues_.get(), &CatalogueDownloads::partnersChanged, this, &AppModel::partnersChanged);
    connect(clipboardOffer_.get(), &ClipboardOffer::clipboardProxyChanged, this, &AppModel::clipboardProxyChanged);
    connect(engineControl_.get(), &EngineControl::launchAtLoginChanged, this, &AppModel::launchAtLoginChanged);
    connect(installed_.get(), &InstalledApplications::installedAppsChanged, this, &AppModel::installedAppsChanged);
    connect(trace_.get(), &NetworkTrace::networkSeenChanged, this, &AppModel::networkSeenChanged);
    connect(window_.get(), &WindowState::sectionChanged, this, &AppModel::sectionChanged);
    connect(window_.get(), &WindowState::showAppPickerChanged, this, &AppModel::showAppPickerChanged);
    connect(window_.get(), &WindowState::showSitePickerChanged, this, &AppModel::showSitePickerChanged);
    connect(window_.get(), &WindowState::showUninstallChanged, this, &AppModel::showUninstallChanged);
    connect(window_.get(), &WindowState::editingGroupChanged, this, &AppModel::editingGroupChanged);
    connect(window_.get(), &WindowState::editingNoteChanged, this, &AppModel::editingNoteChanged);
    connect(window_.get(), &WindowState::purchaseChanged, this, &AppModel::purchaseChanged);
    connect(window_.get(), &WindowState::buyingProxyChanged, this, &AppModel::buyingProxyChanged);
    connect(window_.get(), &WindowState::showPillChanged, this, &AppModel::showPillChanged);
}

AppModel::~AppModel() = default;

void AppModel::installObservers() {
    // Every edit of the profile, by whichever part, ends here: tidied, its selection repaired,
    // saved, pushed. Each observer lives as long as the part it works on.
    profile.setTidy(alignGroups);
    profile.addObserver(list_.get(), [this] { list_->repairSelection(); });
    profile.addObserver(profileStore_.get(), [this] { profileStore_->save(); });
    profile.addObserver(engine_.get(), [this] { engine_->schedulePush(false); });
    passwords.addObserver(engine_.get(), [this] { engine_->schedulePush(false); });
    // Each status: the ignored outages that ended are forgotten, and the rules that follow their
    // exit take its time zone.
    status.addObserver(ignored_.get(), [this] { ignored_->keepFailedIn(status()); });
    status.addObserver(this, [this] { options_->applyExitTimeZones(); });
}

void AppModel::start() {
    if (services_.applyTheme) services_.applyTheme();
    // Whether passwords can be kept is known from the start, not only once one fails to save.
    if (!isDemo()) secrets_->change([](const ProxyCredentialStore& store) { store.check(); });
    engine_->start();
    apps_->watchWorkspace();
    engine_->startPolling();
}

}  // namespace vorlane
