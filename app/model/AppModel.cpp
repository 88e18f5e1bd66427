// Construction of the model: the demo decision, the parts, the stored settings, the history,
// the profile (the user's or the sample one), the observers, and the first look at running
// apps.
#include "app/model/AppModel.h"

#include <algorithm>

#include <QPointer>

#include "app/model/ModelLog.h"
#include "app/model/StoredSettings.h"
#include "app/model/updates/Updates.h"
#include "app/services/DemoEngine.h"
#include "app/services/Texts.h"
#include "engine/model/Brand.h"
#include "engine/model/ServiceCatalog.h"

namespace vorlane {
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

}  // namespace

bool AppModel::demoWanted(const AppEnvironment& environment) {
    return environment.flag("VORLANE_DEMO") || environment.flag("TAMBERLOX_DEMO") ||
           environment.bundleID == Brand::previewID || environment.bundleID.ends_with(".updatetest");
}

AppModel::AppModel(AppServices injected, AppEnvironment environment, QObject* parent)
    : QObject(parent), services_(std::move(injected)), notices_(std::make_unique<Notices>(services_.scheduler)),
      ignored_(std::make_unique<IgnoredOutages>()), environment_(std::move(environment)), credentials_(services_.secrets) {
    connect(notices_.get(), &Notices::changed, this, &AppModel::noticeChanged);
    connect(ignored_.get(), &IgnoredOutages::changed, this, &AppModel::ignoredDownChanged);
    services.setSilently(ServiceCatalog::builtIn());
    partners.setSilently(PartnerCatalog::builtIn());
    notes.setSilently(StoredSettings::notes(services_.settings));
    heldForUpdate.setSilently(StoredSettings::heldForUpdate(services_.settings));

    // Demo decision.
    const bool preview = environment_.bundleID == Brand::previewID;
    const bool sampleProxiesOnly = preview && !environment_.flag("VORLANE_DEMO_DATA");
    isDemo_ = demoWanted(environment_);

    if (isDemo_) {
        client_ = std::make_unique<DemoEngine>(services_.scheduler, services_.clock,
                                               environment_.flag("VORLANE_DEMO_HOSTING"));
        prompts_ = std::make_unique<AllowAll>();
    } else {
        client_ = services_.makeLiveEngine();
        prompts_ = services_.makeAlertPrompts ? services_.makeAlertPrompts() : std::make_unique<AllowAll>();
    }

    profileStore_ = std::make_unique<ProfileStore>(*this);
    list_ = std::make_unique<RuleList>(*this);
    edits_ = std::make_unique<RuleEdits>(*this);
    options_ = std::make_unique<AppOptions>(*this);
    sites_ = std::make_unique<SiteEdits>(*this);
    removal_ = std::make_unique<RuleRemoval>(*this);
    proxies_ = std::make_unique<ProxyList>(*this);
    apps_ = std::make_unique<RunningApps>(*this);
    setup_ = std::make_unique<SetupFlow>(*this);
    clipboardOffer_ = std::make_unique<ClipboardOffer>(*this);
    catalogues_ = std::make_unique<CatalogueDownloads>(*this, CatalogueServer::fromEnvironment(environment_.variables));
    installed_ = std::make_unique<InstalledApplications>(*this, services_.installedApps);
    protection_ = std::make_unique<Protection>(*this);
    trace_ = std::make_unique<NetworkTrace>(*this);
    diagnostics_ = std::make_unique<DiagnosticsFile>(*this);
    engine_ = std::make_unique<EngineSync>(*this);
    engineControl_ = std::make_unique<EngineControl>(*this);
    uninstall_ = std::make_unique<Uninstall>(*this);
    updates_ = std::make_unique<Updates>();
    viewSettings_ = std::make_unique<ViewSettings>(services_.settings);
    support_ = std::make_unique<SupportDesk>(services_.http, environment_.variables);

    readStoredSettings(sampleProxiesOnly);
    launchAtLogin.setSilently(services_.loginItems.isEnabled());

    // The day's history is read off the main thread: the window shows first and the day fills in.
    QPointer<AppModel> model(this);
    recorder_ = std::make_unique<HistoryRecorder>(
        *this, std::make_unique<History>(isDemo_ ? std::nullopt : profileStore_->historyPath(), now(), &services_.writes,
                                         services_.work, [model](const History& read) {
                                             if (!model) return;
                                             if (const auto& aside = read.setAside())
                                                 model->showNotice(localized(
                                                     "Your history couldn't be read. The file was kept as %@", {*aside}));
                                         }));

    if (!isDemo_) {
        profileStore_->load();
        proxies_->loadPasswords();
    } else if (sampleProxiesOnly) {
        profileStore_->loadDemoProxies();
    } else if (!environment_.flag("VORLANE_DEMO_EMPTY")) {
        profileStore_->loadDemoProfile();
        history().seedSamples(profile(), now());
    }

    const auto& routes = profile().routes;
    selectedRoute.setSilently(routes.empty() ? std::nullopt : std::optional<Uuid>(routes.front().id));
    onSelectedRouteAssigned();

    if (!isDemo_ && !services_.settings.contains(StoredSettings::kSetupDismissed) && !profile().routes.empty() &&
        !profile().proxies.empty()) {
        setupDismissed.setSilently(true);
        services_.settings.setValue(StoredSettings::kSetupDismissed, true);
    }
    section.setSilently(setupDismissed() ? HubSection::protection : HubSection::setup);

    launches.setSilently(StoredSettings::launches(services_.settings));

    installObservers();

    apps_->refreshRunning();
    for (const auto& [id, app] : running()) apps_->relaunchIfOpenedOutside(app);
}

AppModel::~AppModel() = default;

void AppModel::readStoredSettings(bool sampleProxiesOnly) {
    SettingsStore& settings = services_.settings;
    showPill.setSilently(StoredSettings::boolean(settings, StoredSettings::kShowPill, true));
    autoRelaunch.setSilently(StoredSettings::boolean(settings, StoredSettings::kAutoRelaunch, true));
    if (isDemo_) {
        setupGoals.setSilently(std::nullopt);
        verifiedCountry.setSilently(std::nullopt);
        setupDismissed.setSilently(sampleProxiesOnly ? false : !environment_.flag("VORLANE_DEMO_SETUP"));
    } else {
        setupGoals.setSilently(StoredSettings::setupGoals(settings));
        verifiedCountry.setSilently(StoredSettings::text(settings, StoredSettings::kVerifiedCountry));
        setupDismissed.setSilently(StoredSettings::boolean(settings, StoredSettings::kSetupDismissed, false));
    }
    setupStage.setSilently(StoredSettings::setupStage(settings, setupGoals().has_value()));
}

void AppModel::installObservers() {
    SettingsStore& settings = services_.settings;
    // Every edit of the profile, by whichever part, ends here: tidied, saved, pushed.
    profile.setTidy(alignGroups);
    profile.setObserver([this] { onProfileChanged(); });
    passwords.setObserver([this] { engine_->schedulePush(false); });
    notes.setObserver([this, &settings] { settings.setValue(StoredSettings::kNotes, json::encode(notes())); });
    showPill.setObserver([this, &settings] { settings.setValue(StoredSettings::kShowPill, showPill()); });
    autoRelaunch.setObserver([this, &settings] { settings.setValue(StoredSettings::kAutoRelaunch, autoRelaunch()); });
    heldForUpdate.setObserver(
        [this, &settings] { settings.setValue(StoredSettings::kHeldForUpdate, json::encode(heldForUpdate())); });
    setupGoals.setObserver([this, &settings] { StoredSettings::writeSetupGoals(settings, setupGoals()); });
    setupDismissed.setObserver(
        [this, &settings] { settings.setValue(StoredSettings::kSetupDismissed, setupDismissed()); });
    verifiedCountry.setObserver([this, &settings] {
        if (verifiedCountry()) {
            settings.setValue(StoredSettings::kVerifiedCountry, *verifiedCountry());
        } else {
            settings.remove(StoredSettings::kVerifiedCountry);
        }
    });
    setupStage.setObserver(
        [this, &settings] { settings.setValue(StoredSettings::kSetupStage, std::string(rawValue(setupStage()))); });
    status.setObserver([this] { onStatusAssigned(); });
    selectedRoute.setObserver([this] { onSelectedRouteAssigned(); });
}

void AppModel::onProfileChanged() {
    list_->repairSelection();
    profileStore_->save();
    engine_->schedulePush(false);
}

void AppModel::onStatusAssigned() {
    ignored_->keepFailedIn(status());
    options_->applyExitTimeZones();
}

void AppModel::onSelectedRouteAssigned() {
    if (list_->extendingSelection()) return;
    selection.set(selectedRoute() ? std::set<Uuid>{*selectedRoute()} : std::set<Uuid>{});
}

void AppModel::start() {
    if (services_.applyTheme) services_.applyTheme();
    // Whether passwords can be kept is known from the start, not only once one fails to save.
    if (!isDemo()) changeSecrets([](const ProxyCredentialStore& store) { store.check(); });
    engine_->start();
    apps_->watchWorkspace();
    engine_->startPolling();
}

void AppModel::changeSecrets(SecretChange change, std::function<void(std::optional<std::string>)> then) {
    QPointer<AppModel> self(this);
    auto job = [store = credentials_, change = std::move(change), then = std::move(then),
                self]() -> std::function<void()> {
        std::optional<std::string> failure;
        bool storeFailed = false;
        try {
            change(store);
        } catch (const KeyringError& error) {
            failure = error.what();
            storeFailed = error.storeFailed();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // Whether the store answers is known from every use of it.
        return [self, then, failure, storeFailed] {
            if (!self) return;
            if (storeFailed && !self->keyringUnavailable()) {
                ModelLog::error("passwords are not kept: the keyring did not answer: " + failure.value_or(""));
            }
            self->keyringUnavailable.set(storeFailed);
            if (then) then(failure);
        };
    };
    if (services_.secretWrites) {
        services_.secretWrites->post(std::move(job));
    } else {
        ImmediateWork().post(std::move(job));
    }
}

}  // namespace vorlane
