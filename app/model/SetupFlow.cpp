#include "app/model/SetupFlow.h"

#include <algorithm>
#include <filesystem>

#include "app/model/InstalledApplications.h"
#include "app/model/ProfileStore.h"
#include "app/model/RuleEdits.h"
#include "app/model/RuleList.h"
#include "app/model/RuleRemoval.h"
#include "app/model/SetupSuggestions.h"
#include "app/model/StoredSettings.h"
#include "app/model/WindowState.h"
#include "app/model/buying/CatalogueDownloads.h"
#include "app/services/Texts.h"
#include "engine/apps/ApplicationDirectory.h"
#include "engine/apps/ApplicationIdentity.h"
#include "engine/apps/DesktopEntry.h"
#include "engine/apps/Executables.h"
#include "engine/apps/InstalledApps.h"
#include "engine/model/Brand.h"
#include "engine/model/RuleError.h"
#include "engine/model/ServiceCatalog.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using PickKind = SetupPick::Item::Kind;

bool isDesktopEntry(const std::string& path) { return fs::path(path).extension() == ".desktop"; }

// The goal a rule stands for in setup: proxy mode (or waiting for a proxy) is one country;
// direct mode stands for none.
std::optional<SetupGoal> goalOfRule(AppMode mode, bool awaiting) {
    if (awaiting) return SetupGoal::oneCountry;
    switch (mode) {
        case AppMode::proxy: return SetupGoal::oneCountry;
        case AppMode::blocked: return SetupGoal::block;
        case AppMode::bypass: return SetupGoal::aroundVPN;
        case AppMode::direct: return std::nullopt;
    }
    return std::nullopt;
}

bool isRecommendedSite(const std::string& domain) {
    const auto& sites = RecommendedSites::all();
    return std::find(sites.begin(), sites.end(), domain) != sites.end();
}

}  // namespace

SetupFlow::SetupFlow(ProfileStore& store, RuleList& list, RuleEdits& edits, RuleRemoval& removal,
                     InstalledApplications& installed, const CatalogueDownloads& catalogues, WindowState& window,
                     std::vector<std::string> applicationFolders, Kept kept)
    : store_(store),
      list_(list),
      edits_(edits),
      removal_(removal),
      installed_(installed),
      catalogues_(catalogues),
      window_(window),
      applicationFolders_(std::move(applicationFolders)),
      settings_(kept.settings),
      demo_(kept.demo) {
    SettingsStore& settings = settings_;
    if (demo_) {
        setupDismissed.setSilently(!kept.demoShowsSetup);
    } else {
        setupGoals.setSilently(StoredSettings::setupGoals(settings));
        verifiedCountry.setSilently(StoredSettings::text(settings, StoredSettings::kVerifiedCountry));
        setupDismissed.setSilently(StoredSettings::boolean(settings, StoredSettings::kSetupDismissed, false));
    }
    setupStage.setSilently(StoredSettings::setupStage(settings, setupGoals().has_value()));

    setupGoals.addObserver(this, [this, &settings] { StoredSettings::writeSetupGoals(settings, setupGoals()); });
    setupDismissed.addObserver(
        this, [this, &settings] { settings.setValue(StoredSettings::kSetupDismissed, setupDismissed()); });
    verifiedCountry.addObserver(this, [this, &settings] {
        if (verifiedCountry()) {
            settings.setValue(StoredSettings::kVerifiedCountry, *verifiedCountry());
        } else {
            settings.remove(StoredSettings::kVerifiedCountry);
        }
    });
    setupStage.addObserver(
        this, [this, &settings] { settings.setValue(StoredSettings::kSetupStage, std::string(rawValue(setupStage()))); });
}

void SetupFlow::closeIfSetUpBefore() {
    const auto& profile = store_.profile();
    if (demo_ || settings_.contains(StoredSettings::kSetupDismissed) || profile.routes.empty() ||
        profile.proxies.empty())
        return;
    // Stored directly: construction runs no observer.
    setupDismissed.setSilently(true);
    settings_.setValue(StoredSettings::kSetupDismissed, true);
}

// --- stages ----------------------------------------------------------------------------------

std::set<SetupGoal> SetupFlow::activeSetupGoals() const {
    const auto& goals = setupGoals();
    if (goals && !goals->empty()) return *goals;
    return {SetupGoal::oneCountry};
}

bool SetupFlow::needsProxyStep() const {
    if (!activeSetupGoals().contains(SetupGoal::oneCountry)) return false;
    if (!seeded_) return true;
    const auto& picks = setupPicks();
    return std::any_of(picks.begin(), picks.end(), [](const SetupPick& p) { return p.goal == SetupGoal::oneCountry; });
}

int SetupFlow::setupStepCount() const { return needsProxyStep() ? 4 : 3; }

void SetupFlow::chooseSetupGoals(std::set<SetupGoal> goals) {
    setupGoals.set(std::move(goals));
    // A goal chosen after the picks were seeded brings its rules in as well.
    if (seeded_) seedFromRules();
    setupStage.set(SetupStage::engine);
    window_.section.set(HubSection::setup);
}

void SetupFlow::nextSetupStage() {
    switch (setupStage()) {
        case SetupStage::goals: setupStage.set(SetupStage::engine); break;
        case SetupStage::engine:
            seedSetupPicks();
            setupStage.set(SetupStage::apps);
            break;
        case SetupStage::apps:
            commitPicks();
            setupStage.set(needsProxyStep() ? SetupStage::proxy : SetupStage::done);
            break;
        case SetupStage::proxy: setupStage.set(SetupStage::done); break;
        case SetupStage::done: dismissSetup(); break;
    }
}

void SetupFlow::previousSetupStage() {
    switch (setupStage()) {
        case SetupStage::goals: break;
        case SetupStage::engine: setupStage.set(SetupStage::goals); break;
        case SetupStage::apps:
            commitPicks();
            setupStage.set(SetupStage::engine);
            break;
        case SetupStage::proxy: setupStage.set(SetupStage::apps); break;
        case SetupStage::done: setupStage.set(needsProxyStep() ? SetupStage::proxy : SetupStage::apps); break;
    }
}

void SetupFlow::dismissSetup() {
    setupDismissed.set(true);
    window_.section.set(HubSection::protection);
}

void SetupFlow::restartSetup() {
    setupPicks.set({});
    committed_.clear();
    made_.clear();
    bundles_.clear();
    names_.clear();
    seeded_ = false;
    ++run_;
    setupDismissed.set(false);
    setupStage.set(SetupStage::goals);
    window_.section.set(HubSection::setup);
    emit mainWindowRequested();
}

// --- seeding ---------------------------------------------------------------------------------

void SetupFlow::seedSetupPicks() {
    if (seeded_) return;
    seeded_ = true;
    seedFromRules();
    if (!activeSetupGoals().contains(SetupGoal::oneCountry)) return;
    // Suggestions are for a user without rules.
    const auto& profile = store_.profile();
    if (!profile.routes.empty() || !profile.sites.empty()) return;
    const int run = run_;
    // At once when the application folders were read since the page came up; else when they are.
    installed_.whenRead([this, run](const ApplicationDirectory& directory) {
        if (run == run_ && seeded_ && activeSetupGoals().contains(SetupGoal::oneCountry)) suggestApps(directory);
    });
    suggestSites();
}

void SetupFlow::seedFromRules() {
    const auto goals = activeSetupGoals();
    const auto& awaiting = edits_.awaitingProxy();
    const auto& profile = store_.profile();
    std::vector<SetupPick> added;
    auto isPick = [this, &added](const std::string& id) {
        auto same = [&id](const SetupPick& p) { return p.id() == id; };
        const auto& picks = setupPicks();
        return std::any_of(picks.begin(), picks.end(), same) || std::any_of(added.begin(), added.end(), same);
    };
    for (const auto& route : profile.routes) {
        const auto goal = goalOfRule(route.mode, awaiting.contains(route.id));
        // Only the rules of the chosen goals: the others are no business of this run.
        if (!goal || !goals.contains(*goal)) continue;
        SetupPick pick{{PickKind::app, route.application.bundlePath}, *goal, *goal == SetupGoal::oneCountry};
        if (isPick(pick.id())) continue;
        committed_[pick.id()] = route.id;
        bundles_[route.application.bundlePath] = route.application.bundlePath;
        added.push_back(std::move(pick));
    }
    for (const auto& site : profile.sites) {
        const auto goal = goalOfRule(site.mode, awaiting.contains(site.id));
        if (!goal || !goals.contains(*goal)) continue;
        const bool suggested = *goal == SetupGoal::oneCountry && isRecommendedSite(site.domain);
        SetupPick pick{{PickKind::site, site.domain}, *goal, suggested};
        if (isPick(pick.id())) continue;
        committed_[pick.id()] = site.id;
        added.push_back(std::move(pick));
    }
    if (added.empty()) return;
    setupPicks.mutate([&added](std::vector<SetupPick>& picks) {
        picks.insert(picks.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    });
}

void SetupFlow::suggestApps(const ApplicationDirectory& directory) {
    const auto found = RecommendedApps::installed(directory);
    if (found.empty()) return;
    for (const auto& entry : found) {
        if (const auto* app = directory.atEntry(entry)) bundles_[entry] = app->bundlePath;
    }
    setupPicks.mutate([&found](std::vector<SetupPick>& picks) {
        for (const auto& entry : found) {
            const SetupPick::Item item{PickKind::app, entry};
            const auto same = std::find_if(picks.begin(), picks.end(), [&item](const SetupPick& p) { return p.item == item; });
            if (same != picks.end()) {
                same->goal = SetupGoal::oneCountry;
            } else {
                picks.push_back({item, SetupGoal::oneCountry, true});
            }
        }
    });
}

void SetupFlow::suggestSites() {
    setupPicks.mutate([](std::vector<SetupPick>& picks) {
        for (const auto& domain : RecommendedSites::all()) {
            const SetupPick::Item item{PickKind::site, domain};
            const auto same = std::find_if(picks.begin(), picks.end(), [&item](const SetupPick& p) { return p.item == item; });
            if (same != picks.end()) {
                same->goal = SetupGoal::oneCountry;
            } else {
                picks.push_back({item, SetupGoal::oneCountry, true});
            }
        }
    });
}

// --- the user's picks ------------------------------------------------------------------------

std::vector<SetupPick> SetupFlow::picksForGoal(SetupGoal goal) const {
    std::vector<SetupPick> out;
    for (const auto& pick : setupPicks()) {
        if (pick.goal == goal) out.push_back(pick);
    }
    return out;
}

std::optional<std::string> SetupFlow::addSitePick(const std::string& text, SetupGoal goal) {
    const auto domain = SiteRule::normalizedDomain(text, false);
    if (!domain) return localized("Enter a domain, for example wikipedia.org");
    setupPicks.mutate([&domain, goal](std::vector<SetupPick>& picks) {
        const SetupPick::Item item{PickKind::site, *domain};
        const auto same = std::find_if(picks.begin(), picks.end(), [&item](const SetupPick& p) { return p.item == item; });
        if (same != picks.end()) {
            same->goal = goal;
        } else {
            picks.push_back({item, goal, false});
        }
    });
    return std::nullopt;
}

void SetupFlow::addAppPicks(const std::vector<std::string>& locations, SetupGoal goal) {
    std::vector<std::pair<std::string, std::string>> chosen;  // location, bundle path
    for (const auto& location : locations) {
        // A desktop entry counts only as installed; it keeps its place in its folder, which
        // gives its desktop-file id. Folders and programs are taken with links resolved.
        const auto accepted = InstalledApps::acceptedLocation(location, applicationFolders_);
        if (!accepted) continue;
        const std::string value = isDesktopEntry(*accepted) ? *accepted : canonicalPath(*accepted);
        std::string bundle;
        std::string program;
        try {
            bundle = ApplicationIdentity::bundlePath(value);
            program = ApplicationIdentity::signingIdentifier(value);
        } catch (const RuleError&) {
            continue;  // no app
        }
        const std::string id = isDesktopEntry(value) ? DesktopEntry::fileID(value) : program;
        if (ownBundleIDs().contains(id) || ownBundleIDs().contains(program)) continue;
        bundles_[value] = bundle;
        if (isDesktopEntry(value)) {
            if (const auto entry = Executables::readDesktopEntry(value); entry && entry->name) names_[value] = *entry->name;
        }
        chosen.emplace_back(value, std::move(bundle));
    }
    if (chosen.empty()) return;
    setupPicks.mutate([this, &chosen, goal](std::vector<SetupPick>& picks) {
        for (const auto& each : chosen) {
            const std::string& value = each.first;
            const std::string& bundle = each.second;
            // The same app chosen another way (its entry, its folder) is the same pick.
            const auto same = std::find_if(picks.begin(), picks.end(), [&](const SetupPick& p) {
                if (p.item.kind != PickKind::app) return false;
                if (p.item.value == value) return true;
                const auto known = bundles_.find(p.item.value);
                return known != bundles_.end() && known->second == bundle;
            });
            if (same != picks.end()) {
                same->goal = goal;
            } else {
                picks.push_back({{PickKind::app, value}, goal, false});
            }
        }
    });
}

void SetupFlow::removePick(const SetupPick::Item& item) { dropPick(item, true); }

void SetupFlow::dropPick(const SetupPick::Item& item, bool deleteRule) {
    const std::string key = SetupPick{item, SetupGoal::oneCountry, false}.id();
    setupPicks.mutate([&key](std::vector<SetupPick>& picks) {
        std::erase_if(picks, [&key](const SetupPick& each) { return each.id() == key; });
    });
    const auto recorded = committed_.find(key);
    if (recorded == committed_.end()) return;
    const Uuid rule = recorded->second;
    committed_.erase(recorded);
    if (!deleteRule && !made_.contains(rule)) return;
    made_.erase(rule);
    removal_.removeRule(rule);
}

void SetupFlow::forgetPicks() {
    setupPicks.set({});
    committed_.clear();
    made_.clear();
    bundles_.clear();
    names_.clear();
    seeded_ = false;
}

// --- committing ------------------------------------------------------------------------------

std::string SetupFlow::bundleOf(const std::string& location) const {
    if (const auto known = bundles_.find(location); known != bundles_.end()) return known->second;
    try {
        return ApplicationIdentity::bundlePath(location);
    } catch (const RuleError&) {
        return canonicalPath(location);
    }
}

std::optional<Uuid> SetupFlow::ruleForApp(const std::string& location) const {
    const std::string bundle = bundleOf(location);
    for (const auto& each : store_.profile().routes) {
        // A program inside a pinned app's folder is that app.
        if (pathIsInside(bundle, canonicalPath(each.application.bundlePath))) return each.id;
    }
    return std::nullopt;
}

void SetupFlow::commitPicks() {
    const auto& proxies = store_.profile().proxies;
    const std::optional<Uuid> fallback = proxies.empty() ? std::nullopt : std::optional<Uuid>(proxies.front().id);
    const auto goals = activeSetupGoals();
    // Picks of goals no longer chosen go; a rule goes with its pick only when this run made it.
    for (const auto& pick : std::vector<SetupPick>(setupPicks())) {
        if (!goals.contains(pick.goal)) dropPick(pick.item, false);
    }
    for (const auto& pick : std::vector<SetupPick>(setupPicks())) {
        const AppMode goalMode = setupGoalMode(pick.goal);
        const AppMode mode = goalMode == AppMode::proxy && !fallback ? AppMode::direct : goalMode;
        const std::string key = pick.id();
        std::optional<Uuid> rule;
        if (const auto recorded = committed_.find(key); recorded != committed_.end()) {
            if (list_.route(recorded->second) || list_.site(recorded->second)) rule = recorded->second;
        }
        if (!rule && pick.item.kind == PickKind::site) {
            const auto& sites = store_.profile().sites;
            const auto listed = std::find_if(sites.begin(), sites.end(),
                                             [&pick](const SiteRule& s) { return s.domain == pick.item.value; });
            if (listed != sites.end()) {
                rule = listed->id;
            } else {
                SiteRule site{Uuid::random(), pick.item.value, mode, std::nullopt, std::nullopt};
                rule = site.id;
                made_.insert(site.id);
                store_.profile.mutate([&site](RoutingProfile& p) { p.sites.push_back(std::move(site)); });
            }
        }
        if (!rule) {
            rule = ruleForApp(pick.item.value);
            if (!rule) {
                edits_.addApps({pick.item.value}, false);
                rule = ruleForApp(pick.item.value);
                if (!rule) continue;  // refused (its notice says why); the next commit tries again
                made_.insert(*rule);
            }
        }
        committed_[key] = *rule;
        const Uuid id = *rule;
        store_.profile.mutate([&](RoutingProfile& p) {
            auto align = [&](AppMode& ruleMode, std::optional<Uuid>& proxyID) {
                if (ruleMode != mode) {
                    ruleMode = mode;
                    // A rule that already has a proxy keeps it when it goes back to proxy mode.
                    if (mode == AppMode::proxy) {
                        if (!p.proxy(proxyID)) proxyID = fallback;
                    } else {
                        proxyID.reset();
                    }
                } else if (mode == AppMode::proxy && !p.proxy(proxyID)) {
                    proxyID = fallback;
                }
            };
            for (auto& each : p.routes) {
                if (each.id == id) return align(each.mode, each.proxyID);
            }
            for (auto& each : p.sites) {
                if (each.id == id) return align(each.mode, each.proxyID);
            }
        });
        auto waiting = edits_.awaitingProxy();
        if (goalMode == AppMode::proxy && !fallback) {
            waiting.insert(id);
        } else {
            waiting.erase(id);
        }
        edits_.setAwaitingProxy(std::move(waiting));
    }
    emit appRoutesChanged();
}

// --- what the screens show -------------------------------------------------------------------

PickLook SetupFlow::look(const SetupPick::Item& item) const {
    if (item.kind == PickKind::site) return {item.value, {}, {}};
    const auto& directory = installed_.installedApps();
    if (directory) {
        if (const auto* app = directory->atEntry(item.value)) return {app->name, app->entry, app->icon};
    }
    // A pick taken from a rule shows the rule's name, and its entry's icon when it has one.
    for (const auto& route : store_.profile().routes) {
        if (route.application.bundlePath != item.value) continue;
        if (directory) {
            if (const auto* app = directory->withID(route.application.mainSigningID))
                return {route.application.name, app->entry, app->icon};
        }
        return {route.application.name, item.value, {}};
    }
    if (const auto named = names_.find(item.value); named != names_.end()) return {named->second, item.value, {}};
    const fs::path path(item.value);
    const std::string name = isDesktopEntry(item.value) ? DesktopEntry::fileID(path) : path.stem().string();
    return {name.empty() ? item.value : name, item.value, {}};
}

std::vector<ServiceInfo> SetupFlow::servicesOfPicks() const {
    const auto& catalogue = catalogues_.services();
    std::vector<ServiceInfo> found;
    auto add = [&found](std::optional<ServiceInfo> service) {
        if (service && std::find(found.begin(), found.end(), *service) == found.end()) found.push_back(std::move(*service));
    };
    for (const auto& pick : picksForGoal(SetupGoal::oneCountry)) {
        if (pick.item.kind == PickKind::site) {
            add(ServiceCatalog::serviceForHost(pick.item.value, catalogue));
            continue;
        }
        auto service = ServiceCatalog::serviceForApp(look(pick.item).name, catalogue);
        if (!service) service = ServiceCatalog::serviceForApp(fs::path(pick.item.value).stem().string(), catalogue);
        add(std::move(service));
    }
    return found;
}

std::vector<ServiceInfo> SetupFlow::servicesWithoutProxy() const {
    const auto& catalogue = catalogues_.services();
    const auto& profile = store_.profile();
    std::vector<ServiceInfo> found;
    auto add = [&found](std::optional<ServiceInfo> service) {
        if (service && std::find(found.begin(), found.end(), *service) == found.end()) found.push_back(std::move(*service));
    };
    for (const auto& route : profile.routes) {
        if (route.mode == AppMode::proxy) add(ServiceCatalog::serviceForApp(route.application.name, catalogue));
    }
    for (const auto& site : profile.sites) {
        if (site.mode == AppMode::proxy) add(ServiceCatalog::serviceForHost(site.domain, catalogue));
    }
    return found;
}

}  // namespace vorlane
