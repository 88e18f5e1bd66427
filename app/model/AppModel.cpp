// Construction of the model: the demo decision, the stored settings, the history, the
// profile (the user's or the sample one) and the first look at running apps.
#include "app/model/AppModel.h"

#include <QPointer>

#include "app/model/ModelLog.h"
#include "app/model/StoredSettings.h"
#include "app/services/DemoEngine.h"
#include "app/services/Texts.h"
#include "engine/exitcheck/ServiceCatalog.h"
#include "engine/model/Brand.h"

namespace vorlane {

AppModel::AppModel(AppServices injected, AppEnvironment environment, QObject* parent)
    : QObject(parent), services_(std::move(injected)), environment_(std::move(environment)),
      credentials_(services_.secrets) {
    launchedAt = services_.clock.now();
    launcher_ = std::make_unique<AppLauncher>(services_.workspace, services_.launcher, services_.scheduler,
                                              services_.clock, environment_.applicationFolders);
    services.setSilently(ServiceCatalog::builtIn());
    partners.setSilently(PartnerCatalog::builtIn());
    notes.setSilently(StoredSettings::notes(services_.settings));
    heldForUpdate.setSilently(StoredSettings::heldForUpdate(services_.settings));

    // Demo decision.
    const bool preview = environment_.bundleID == Brand::previewID;
    const bool sampleProxiesOnly = preview && !environment_.flag("VORLANE_DEMO_DATA");
    isDemo_ = environment_.flag("VORLANE_DEMO") || environment_.flag("TAMBERLOX_DEMO") || preview ||
              environment_.bundleID.ends_with(".updatetest");

    if (isDemo_) {
        client_ = std::make_unique<DemoEngine>(services_.scheduler, services_.clock,
                                               environment_.flag("VORLANE_DEMO_HOSTING"));
        prompts_ = std::make_unique<AllowAll>();
    } else {
        client_ = services_.makeLiveEngine();
        prompts_ = services_.makeAlertPrompts ? services_.makeAlertPrompts() : std::make_unique<AllowAll>();
    }

    readStoredSettings(sampleProxiesOnly);
    launchAtLogin.setSilently(services_.loginItems.isEnabled());

    history_ = std::make_unique<History>(isDemo_ ? std::nullopt : historyURL(), now());
    if (const auto& aside = history_->setAside())
        showNotice(localized("Your history couldn't be read. The file was kept as %@", {*aside}));

    if (!isDemo_) {
        loadProfile();
    } else if (sampleProxiesOnly) {
        loadDemoProxies();
    } else if (!environment_.flag("VORLANE_DEMO_EMPTY")) {
        loadDemoProfile();
        history_->seedSamples(profile(), now());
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

    installPersistence();

    refreshRunning();
    for (const auto& [id, app] : running()) relaunchIfOpenedOutside(app);
}

AppModel::~AppModel() {
    for (auto timer : {pushTask_, pollTimer_, noticeTask_, workspaceTimer_}) {
        if (timer) services_.scheduler.cancel(*timer);
    }
    if (client_) {
        client_->onAvailability = nullptr;
        client_->onReplacing = nullptr;
    }
}

void AppModel::readStoredSettings(bool sampleProxiesOnly) {
    SettingsStore& settings = services_.settings;
    showPill.setSilently(StoredSettings::boolean(settings, StoredSettings::kShowPill, true));
    autoRelaunch.setSilently(StoredSettings::boolean(settings, StoredSettings::kAutoRelaunch, true));
    if (isDemo_) {
        setupGoals.setSilently(std::nullopt);
        verifiedCountry.setSilently(std::nullopt);
        awaitingProxy_.clear();
        setupDismissed.setSilently(sampleProxiesOnly ? false : !environment_.flag("VORLANE_DEMO_SETUP"));
    } else {
        setupGoals.setSilently(StoredSettings::setupGoals(settings));
        verifiedCountry.setSilently(StoredSettings::text(settings, StoredSettings::kVerifiedCountry));
        awaitingProxy_ = StoredSettings::awaitingProxy(settings);
        setupDismissed.setSilently(StoredSettings::boolean(settings, StoredSettings::kSetupDismissed, false));
    }
    setupStage.setSilently(StoredSettings::setupStage(settings, setupGoals().has_value()));
}

void AppModel::installPersistence() {
    SettingsStore& settings = services_.settings;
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

void AppModel::setAwaitingProxy(std::set<Uuid> ids) {
    awaitingProxy_ = std::move(ids);
    StoredSettings::writeAwaitingProxy(services_.settings, awaitingProxy_);
}

}  // namespace vorlane
