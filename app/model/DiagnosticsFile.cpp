#include "app/model/DiagnosticsFile.h"

#include "app/model/EngineSync.h"
#include "app/model/ProfileStore.h"
#include "app/model/Protection.h"
#include "app/model/ProxyList.h"
#include "app/model/RunningApps.h"
#include "app/services/FileWrites.h"

namespace vorlane {

DiagnosticsFile::DiagnosticsFile(const ProfileStore& store, const Protection& protection, const RunningApps& apps,
                                 const EngineSync& engine, const ProxyList& proxies, FileWrites& writes, bool demo)
    : store_(store), protection_(protection), apps_(apps), engine_(engine), proxies_(proxies), writes_(writes),
      demo_(demo) {}

Diagnostics::Route DiagnosticsFile::route(const AppRoute& route) const {
    Diagnostics::Route out;
    out.name = route.application.name;
    out.mode = std::string(rawValue(route.mode));
    if (const auto proxy = store_.profile().proxy(route.proxyID)) out.proxy = proxy->name;
    const RouteState state = protection_.routeState(route);
    out.status = state.title;
    out.detail = state.detail;
    const auto app = apps_.running().find(route.id);
    if (app != apps_.running().end()) {
        out.pid = app->second.pid;
        if (route.browser || route.timezone) {
            const auto record = apps_.launches().find(route.id);
            out.launchedByVorlane = record != apps_.launches().end() && record->second.matches(app->second);
        }
    }
    if (const auto& status = engine_.status()) {
        for (const auto& reported : status->routes) {
            if (reported.id != route.id) continue;
            out.gatewayListening = reported.gatewayListening;
            out.lastError = reported.lastError;
            out.lastErrorAt = reported.lastErrorAt;
            break;
        }
    }
    return out;
}

Diagnostics DiagnosticsFile::build() const {
    Diagnostics snapshot;
    snapshot.engine = protection_.engineLabel();
    if (const auto& status = engine_.status()) {
        snapshot.engineVersion = status->version;
        snapshot.activeConnections = status->activeConnections;
    }
    for (const auto& each : store_.profile().routes) snapshot.routes.push_back(route(each));
    for (const auto& proxy : store_.profile().proxies) {
        Diagnostics::Proxy entry;
        entry.name = proxy.name;
        const auto h = proxies_.health(proxy.id);
        entry.state = std::string(rawValue(h ? h->state : ProxyCheck::unknown));
        if (h) {
            entry.ip = h->ip;
            entry.latencyMs = h->latency;
            entry.error = h->error;
            entry.checkedAt = h->checkedAt;
        }
        snapshot.proxies.push_back(std::move(entry));
    }
    return snapshot;
}

void DiagnosticsFile::write() {
    if (demo_) return;
    Diagnostics snapshot = build();
    if (last_ && *last_ == snapshot) return;
    last_ = snapshot;
    const auto path = store_.diagnosticsPath();
    if (!path) return;
    // The folder exists once the profile was saved; it is not made here. A failure is no
    // reason to tell the user: the next change writes it again.
    writes_.write({*path, FileWrite::text(snapshot.encode()), 0600, false, {}});
}

}  // namespace vorlane
