#include "app/model/DiagnosticsFile.h"

#include "app/model/AppModel.h"
#include "app/model/ProfileStore.h"
#include "app/model/Protection.h"
#include "app/model/ProxyList.h"
#include "app/services/FileWrites.h"

namespace vorlane {

DiagnosticsFile::DiagnosticsFile(AppModel& model) : model_(model) {}

Diagnostics::Route DiagnosticsFile::route(const AppRoute& route) const {
    Diagnostics::Route out;
    out.name = route.application.name;
    out.mode = std::string(rawValue(route.mode));
    if (const auto proxy = model_.profile().proxy(route.proxyID)) out.proxy = proxy->name;
    const RouteState state = model_.protection().routeState(route);
    out.status = state.title;
    out.detail = state.detail;
    const auto app = model_.running().find(route.id);
    if (app != model_.running().end()) {
        out.pid = app->second.pid;
        if (route.browser || route.timezone) {
            const auto record = model_.launches().find(route.id);
            out.launchedByVorlane = record != model_.launches().end() && record->second.matches(app->second);
        }
    }
    if (const auto& status = model_.status()) {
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
    snapshot.engine = model_.protection().engineLabel();
    if (const auto& status = model_.status()) {
        snapshot.engineVersion = status->version;
        snapshot.activeConnections = status->activeConnections;
    }
    for (const auto& each : model_.profile().routes) snapshot.routes.push_back(route(each));
    for (const auto& proxy : model_.profile().proxies) {
        Diagnostics::Proxy entry;
        entry.name = proxy.name;
        const auto h = model_.proxies().health(proxy.id);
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
    if (model_.isDemo()) return;
    Diagnostics snapshot = build();
    if (last_ && *last_ == snapshot) return;
    last_ = snapshot;
    const auto path = model_.profileStore().diagnosticsPath();
    if (!path) return;
    // The folder exists once the profile was saved; it is not made here. A failure is no
    // reason to tell the user: the next change writes it again.
    model_.appServices().writes.write({*path, FileWrite::text(snapshot.encode()), 0600, false, {}});
}

}  // namespace vorlane
