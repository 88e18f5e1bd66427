// The snapshot "status.json": what the engine reports of every rule and proxy, rewritten after
// a poll only when it changed.
#include <filesystem>

#include "app/model/AppModel.h"
#include "app/model/history/IsoDate.h"
#include "platform/AtomicFile.h"

namespace vorlane {
namespace {

template <class T>
void put(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

void putDate(Json& object, const char* key, const std::optional<Date>& value) {
    if (value) object[key] = IsoDate::format(*value);
}

}  // namespace

std::string Diagnostics::encode() const {
    Json root{{"engine", engine}};
    put(root, "engineVersion", engineVersion);
    put(root, "activeConnections", activeConnections);
    Json routeList = Json::array();
    for (const auto& route : routes) {
        Json r{{"name", route.name}, {"mode", route.mode}, {"status", route.status}};
        put(r, "proxy", route.proxy);
        put(r, "detail", route.detail);
        put(r, "pid", route.pid);
        put(r, "launchedByVorlane", route.launchedByVorlane);
        put(r, "gatewayListening", route.gatewayListening);
        put(r, "lastError", route.lastError);
        putDate(r, "lastErrorAt", route.lastErrorAt);
        routeList.push_back(std::move(r));
    }
    root["routes"] = std::move(routeList);
    Json proxyList = Json::array();
    for (const auto& proxy : proxies) {
        Json p{{"name", proxy.name}, {"state", proxy.state}};
        put(p, "ip", proxy.ip);
        put(p, "latencyMs", proxy.latencyMs);
        put(p, "error", proxy.error);
        putDate(p, "checkedAt", proxy.checkedAt);
        proxyList.push_back(std::move(p));
    }
    root["proxies"] = std::move(proxyList);
    // nlohmann's objects keep their keys sorted.
    return root.dump(2) + "\n";
}

Diagnostics::Route AppModel::diagnosticsRoute(const AppRoute& route) const {
    Diagnostics::Route out;
    out.name = route.application.name;
    out.mode = std::string(rawValue(route.mode));
    if (const auto proxy = profile().proxy(route.proxyID)) out.proxy = proxy->name;
    const RouteState state = routeState(route);
    out.status = state.title;
    out.detail = state.detail;
    const auto app = running().find(route.id);
    if (app != running().end()) {
        out.pid = app->second.pid;
        if (route.browser || route.timezone) {
            const auto record = launches().find(route.id);
            out.launchedByVorlane = record != launches().end() && record->second.matches(app->second);
        }
    }
    if (status()) {
        for (const auto& reported : status()->routes) {
            if (reported.id != route.id) continue;
            out.gatewayListening = reported.gatewayListening;
            out.lastError = reported.lastError;
            out.lastErrorAt = reported.lastErrorAt;
            break;
        }
    }
    return out;
}

Diagnostics AppModel::buildDiagnostics() const {
    Diagnostics snapshot;
    snapshot.engine = engineLabel();
    if (status()) {
        snapshot.engineVersion = status()->version;
        snapshot.activeConnections = status()->activeConnections;
    }
    for (const auto& route : profile().routes) snapshot.routes.push_back(diagnosticsRoute(route));
    for (const auto& proxy : profile().proxies) {
        Diagnostics::Proxy entry;
        entry.name = proxy.name;
        const auto h = health(proxy.id);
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

void AppModel::writeDiagnostics() {
    if (isDemo_) return;
    Diagnostics snapshot = buildDiagnostics();
    if (lastDiagnostics && *lastDiagnostics == snapshot) return;
    lastDiagnostics = snapshot;
    const auto profilePath = profileURL();
    if (!profilePath) return;
    const std::string path = std::filesystem::path(*profilePath).parent_path().string() + "/status.json";
    try {
        // The folder exists once the profile was saved; it is not made here.
        platform::writeFileAtomically(path, snapshot.encode(), 0600);
    } catch (const std::exception&) {
    }
}

}  // namespace vorlane
