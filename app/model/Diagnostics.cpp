#include "app/model/Diagnostics.h"
#include "app/model/history/IsoDate.h"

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

}  // namespace vorlane
