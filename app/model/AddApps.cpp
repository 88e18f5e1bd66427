// Turning apps the user chose (installed desktop entries, app folders or executables) into app
// rules: the default proxy when there is one, a browser's own gateway port, and the moment the
// rule's protection began.
#include <algorithm>
#include <filesystem>

#include "app/model/AppModel.h"
#include "app/model/ModelLog.h"
#include "app/services/EngineTexts.h"
#include "app/services/Texts.h"
#include "engine/apps/ApplicationIdentity.h"
#include "engine/apps/BrowserLaunch.h"
#include "engine/apps/InstalledApps.h"
#include "engine/model/Brand.h"
#include "engine/model/RuleError.h"

namespace vorlane {

void AppModel::addApps(const std::vector<std::string>& locations, bool showOverview) {
    int added = 0;
    for (const auto& location : locations) {
        // A desktop entry is a command: only installed ones are taken.
        const auto accepted = InstalledApps::acceptedLocation(location, environment_.applicationFolders);
        if (!accepted) {
            showNotice(localized("%@ is no installed app. Install it first, or choose its program",
                                 {std::filesystem::path(location).filename().string()}));
            continue;
        }
        ApplicationRule application;
        try {
            application = ApplicationIdentity::fromBundle(*accepted);
        } catch (const RuleError& error) {
            showNotice(localizedEngineText(error.what()));
            continue;
        }
        if (ownBundleIDs().contains(application.mainSigningID)) continue;
        const auto& routes = profile().routes;
        const auto listed = std::find_if(routes.begin(), routes.end(), [&application](const AppRoute& r) {
            return r.application.bundlePath == application.bundlePath;
        });
        if (listed != routes.end()) {
            const Uuid existing = listed->id;
            selectedRoute.set(existing);
            section.set(HubSection::overview);
            flash(existing);
            showNotice(localized("%@ is already in the list", {application.name}));
            continue;
        }
        const auto& proxies = profile().proxies;
        const std::optional<Uuid> proxyID = proxies.empty() ? std::nullopt : std::optional<Uuid>(proxies.front().id);
        AppRoute rule = AppRoute::make(Uuid::random(), application, proxyID ? AppMode::proxy : AppMode::direct, proxyID);
        if (BrowserLaunch::isChromium(application)) {
            std::vector<std::uint16_t> taken;
            for (const auto& each : routes) {
                if (each.browser) taken.push_back(each.browser->gatewayPort);
            }
            if (const auto port = BrowserLaunch::freeGatewayPort(taken)) rule.browser = BrowserProfile{*port};
        }
        const Uuid id = rule.id;
        profile.mutate([&rule](RoutingProfile& p) { p.routes.push_back(std::move(rule)); });
        protectedSince[id] = now();
        if (!proxyID) {
            auto ids = awaitingProxy_;
            ids.insert(id);
            setAwaitingProxy(std::move(ids));
        }
        ++added;
    }
    if (added == 0) return;
    applyExitTimeZones();
    reconcile();
    saveProfile();
    schedulePush(false);
    refreshRunning();
    selectedRoute.set(profile().routes.back().id);
    if (showOverview) section.set(HubSection::overview);
}

}  // namespace vorlane
