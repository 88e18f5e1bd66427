#pragma once
// What protection is judged from, read-only: the parts that own the values the labels, the state
// lines, the checklist and its verdict read, under the names the model gives those values.
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "app/model/AppServices.h"
#include "app/model/AwaitingProxy.h"
#include "app/model/EngineSync.h"
#include "app/model/IgnoredOutages.h"
#include "app/model/NetworkTrace.h"
#include "app/model/ProfileStore.h"
#include "app/model/ProxyList.h"
#include "app/model/RuleList.h"
#include "app/model/RunningApps.h"
#include "app/model/buying/CatalogueDownloads.h"
#include "platform/Clock.h"

namespace vorlane {

class InstalledAppIndex;

struct ProtectionFacts {
    const ProfileStore& store;
    const RuleList& rules;
    const AwaitingProxy& awaiting;
    const ProxyList& proxyList;
    const RunningApps& runningApps;
    const EngineSync& engine;
    const NetworkTrace& trace;
    const IgnoredOutages& ignored;
    const CatalogueDownloads& catalogues;
    // The names of the desktop entries the service lines look at; absent: none is installed.
    InstalledAppIndex* installedApps;
    const platform::Clock& clock;
    const AppEnvironment& environmentOf;
    bool demo;

    const RoutingProfile& profile() const { return store.profile(); }
    const RuleList& list() const { return rules; }
    const std::set<Uuid>& awaitingProxy() const { return awaiting.ids(); }
    const ProxyList& proxies() const { return proxyList; }
    const RunningApps& apps() const { return runningApps; }
    const EngineAvailability& availability() const { return engine.availability(); }
    bool isPaused() const { return engine.paused(); }
    const std::optional<EngineStatus>& status() const { return engine.status(); }
    bool staleEngine() const { return engine.staleEngine(); }
    const std::vector<std::int32_t>& heldForUpdate() const { return engine.heldApps().heldForUpdate(); }
    const NetworkSeen& networkSeen() const { return trace.networkSeen(); }
    const std::set<Uuid>& ignoredDown() const { return ignored.ids(); }
    Date now() const { return clock.now(); }
    const AppEnvironment& environment() const { return environmentOf; }
    bool isDemo() const { return demo; }
};

}  // namespace vorlane
