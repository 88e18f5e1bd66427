// Changes of the proxy list: adding pasted proxies, editing and deleting one, deleting all,
// and reordering (the first proxy is the default). Passwords, the rules on a proxy and the
// rules waiting for a first proxy are kept in step.
#include <algorithm>

#include "app/model/AppModel.h"
#include "engine/model/RuleError.h"

namespace vorlane {

std::size_t AppModel::addProxies(const std::vector<ProxyImport>& imports) {
    std::vector<ProxyProfile> made;
    for (const auto& import : imports) {
        auto same = [&import](const ProxyProfile& known) {
            return known.host == import.host && known.port == import.port && known.username == import.username;
        };
        const auto& known = profile().proxies;
        if (std::any_of(known.begin(), known.end(), same) || std::any_of(made.begin(), made.end(), same)) continue;
        ProxyProfile proxy{Uuid::random(), import.host, import.host, import.port, import.username, import.kind};
        made.push_back(proxy);
        if (import.password.empty()) continue;
        passwords.mutate([&](std::map<Uuid, std::string>& all) { all[proxy.id] = import.password; });
        if (isDemo_) continue;
        try {
            credentials_.save(import.password, proxy);
        } catch (const std::exception& error) {
            showNotice(error.what());
        }
    }
    if (made.empty()) return 0;
    const bool first = profile().proxies.empty();
    profile.mutate([&made](RoutingProfile& p) { p.proxies.insert(p.proxies.end(), made.begin(), made.end()); });
    selectedProxy.set(made.front().id);
    reconcile();
    saveProfile();
    schedulePush(false);
    if (first) {
        const Uuid handed = made.front().id;
        const auto waiting = awaitingProxy_;
        profile.mutate([&](RoutingProfile& p) {
            for (auto& rule : p.routes) {
                const bool lacking = rule.mode == AppMode::proxy && !rule.proxyID;
                if (lacking || (waiting.contains(rule.id) && rule.mode == AppMode::direct)) {
                    rule.proxyID = handed;
                    rule.mode = AppMode::proxy;
                }
            }
            for (auto& site : p.sites) {
                if (waiting.contains(site.id) && site.mode == AppMode::direct) {
                    site.proxyID = handed;
                    site.mode = AppMode::proxy;
                }
            }
        });
        setAwaitingProxy({});
        applyExitTimeZones();
        reconcile();
        saveProfile();
        schedulePush(false);
    }
    return made.size();
}

void AppModel::updateProxy(const ProxyProfile& proxy, const std::string& password) {
    const auto& proxies = profile().proxies;
    const auto stored = std::find_if(proxies.begin(), proxies.end(), [&proxy](const ProxyProfile& p) { return p.id == proxy.id; });
    if (stored == proxies.end()) return;
    const auto known = passwords().find(proxy.id);
    const bool samePassword = (known == passwords().end() ? std::string() : known->second) == password;
    if (samePassword && *stored == proxy) return;
    profile.mutate([&proxy](RoutingProfile& p) {
        for (auto& each : p.proxies) {
            if (each.id == proxy.id) {
                each = proxy;
                break;
            }
        }
    });
    passwords.mutate([&](std::map<Uuid, std::string>& all) {
        if (password.empty()) {
            all.erase(proxy.id);
        } else {
            all[proxy.id] = password;
        }
    });
    if (!isDemo_ && proxy.isComplete()) {
        try {
            credentials_.save(password, proxy);
        } catch (const std::exception& error) {
            showNotice(error.what());
        }
    }
    reconcile();
    saveProfile();
    schedulePush(false);
}

std::vector<AppRoute> AppModel::appsUsingProxy(const Uuid& id) const {
    std::vector<AppRoute> out;
    for (const auto& rule : profile().routes) {
        if (rule.proxyID == id && rule.mode == AppMode::proxy) out.push_back(rule);
    }
    return out;
}

void AppModel::requestRemoveProxy(const Uuid& id) {
    const auto proxy = profile().proxy(id);
    if (!proxy) return;
    const auto& sites = profile().sites;
    const auto onIt = std::count_if(sites.begin(), sites.end(),
                                    [&id](const SiteRule& s) { return s.proxyID == id && s.mode == AppMode::proxy; });
    const auto affected = static_cast<std::int64_t>(appsUsingProxy(id).size()) + onIt;
    if (prompts().confirmDeleteProxy(proxy->name, affected)) removeProxy(id);
}

void AppModel::removeProxy(const Uuid& id) {
    std::vector<Uuid> blockedApps;
    std::vector<Uuid> blockedSites;
    profile.mutate([&](RoutingProfile& p) {
        std::erase_if(p.proxies, [&id](const ProxyProfile& proxy) { return proxy.id == id; });
        for (auto& rule : p.routes) {
            if (rule.proxyID == id) {
                rule.proxyID.reset();
                if (rule.mode == AppMode::proxy) {
                    rule.mode = AppMode::blocked;
                    blockedApps.push_back(rule.id);
                }
            }
            for (auto& own : rule.sites) {
                if (own.proxyID != id) continue;
                own.proxyID.reset();
                own.mode = AppMode::blocked;
            }
        }
        for (auto& site : p.sites) {
            if (site.proxyID != id) continue;
            site.proxyID.reset();
            site.mode = AppMode::blocked;
            blockedSites.push_back(site.id);
        }
    });
    for (const auto& rule : blockedApps) {
        history().append(JournalEvent::proxyDeletedApp(), rule, JournalEntry::Kind::warning, now());
    }
    for (const auto& site : blockedSites) {
        history().append(JournalEvent::proxyDeletedSite(), site, JournalEntry::Kind::warning, now());
    }
    if (passwords().contains(id)) passwords.mutate([&id](std::map<Uuid, std::string>& all) { all.erase(id); });
    if (!isDemo_) {
        try {
            credentials_.remove(id);
        } catch (const std::exception&) {
            // A password that cannot be deleted is no reason to keep the proxy.
        }
    }
    if (selectedProxy() == id) {
        const auto& left = profile().proxies;
        selectedProxy.set(left.empty() ? std::nullopt : std::optional<Uuid>(left.front().id));
    }
    reconcile();
    saveProfile();
    schedulePush(false);
}

void AppModel::removeAllProxies() {
    std::vector<Uuid> ids;
    for (const auto& proxy : profile().proxies) ids.push_back(proxy.id);
    for (const auto& id : ids) removeProxy(id);
}

void AppModel::moveProxy(const Uuid& moved, const Uuid& target) {
    const auto& proxies = profile().proxies;
    const auto from = std::find_if(proxies.begin(), proxies.end(), [&](const ProxyProfile& p) { return p.id == moved; });
    const auto to = std::find_if(proxies.begin(), proxies.end(), [&](const ProxyProfile& p) { return p.id == target; });
    if (from == proxies.end() || to == proxies.end() || from == to) return;
    const auto i = from - proxies.begin();
    const auto j = to - proxies.begin();
    profile.mutate([i, j](RoutingProfile& p) {
        ProxyProfile element = p.proxies[static_cast<std::size_t>(i)];
        p.proxies.erase(p.proxies.begin() + i);
        p.proxies.insert(p.proxies.begin() + j, std::move(element));
    });
    reconcile();
    saveProfile();
    schedulePush(false);
}

void AppModel::moveProxyToTop(const Uuid& id) {
    if (profile().proxies.empty()) return;
    moveProxy(id, profile().proxies.front().id);
}

}  // namespace vorlane
