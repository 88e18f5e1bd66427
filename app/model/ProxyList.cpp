#include "app/model/ProxyList.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include <QPointer>

#include "app/model/AppModel.h"
#include "app/model/AppOptions.h"
#include "app/model/EngineSync.h"
#include "app/model/MoveElement.h"
#include "app/model/ModelLog.h"
#include "app/model/RuleEdits.h"
#include "app/model/history/History.h"
#include "app/model/proxies/AddProxyForm.h"
#include "app/services/Texts.h"
#include "engine/model/RuleError.h"
#include "engine/support/Text.h"

namespace vorlane {

ProxyList::ProxyList(AppModel& model) : model_(model) {}

void ProxyList::loadPasswords() {
    const auto proxies = model_.profile().proxies;
    if (proxies.empty()) return;
    reading_ = true;
    changedWhileReading_.clear();
    // Filled on the keyring's worker, read on the GUI thread once the worker hands back.
    auto found = std::make_shared<std::map<Uuid, std::string>>();
    AppModel* model = &model_;  // `then` runs only while the model lives
    model_.changeSecrets(
        [proxies, found](const ProxyCredentialStore& store) {
            for (const auto& proxy : proxies) {
                try {
                    if (auto password = store.password(proxy)) found->emplace(proxy.id, std::move(*password));
                } catch (const RuleError&) {
                }
            }
        },
        [model, proxies, found](const std::optional<std::string>&) {
            model->proxies().passwordsArrived(proxies, std::move(*found));
        });
}

void ProxyList::passwordsArrived(const std::vector<ProxyProfile>& read, std::map<Uuid, std::string> found) {
    reading_ = false;
    auto merged = model_.passwords();
    bool changed = false;
    for (const auto& asked : read) {
        const auto password = found.find(asked.id);
        if (password == found.end() || changedWhileReading_.contains(asked.id) || merged.contains(asked.id)) continue;
        // A password is bound to the server and login it was read for.
        const auto now = model_.profile().proxy(asked.id);
        if (!now || now->host != asked.host || now->port != asked.port || now->username != asked.username) continue;
        merged.emplace(asked.id, std::move(password->second));
        changed = true;
    }
    changedWhileReading_.clear();
    if (changed) model_.passwords.set(std::move(merged));
    auto waiting = std::exchange(waitingForPasswords_, {});
    for (auto& then : waiting) then();
}

void ProxyList::whenPasswordsRead(std::function<void()> then) {
    if (!reading_) {
        then();
        return;
    }
    waitingForPasswords_.push_back(std::move(then));
}

void ProxyList::noteChanged(const Uuid& id) {
    if (reading_) changedWhileReading_.insert(id);
}

void ProxyList::savePassword(const std::string& password, const ProxyProfile& proxy) {
    if (model_.isDemo()) return;
    AppModel* model = &model_;
    model_.changeSecrets([password, proxy](const ProxyCredentialStore& store) { store.save(password, proxy); },
                         [model](std::optional<std::string> failure) {
                             if (!failure) return;
                             // The store's own status goes to the log; the user reads plain words
                             // (and the banner, while the store does not answer).
                             ModelLog::error(*failure);
                             model->showNotice(localized("Password not saved: the keyring can't be reached"));
                         });
}

std::size_t ProxyList::addProxies(const std::vector<ProxyImport>& imports) {
    std::vector<ProxyProfile> made;
    std::map<Uuid, std::string> secrets;
    for (const auto& import : imports) {
        auto same = [&import](const ProxyProfile& known) {
            return known.host == import.host && known.port == import.port && known.username == import.username;
        };
        const auto& known = model_.profile().proxies;
        if (std::any_of(known.begin(), known.end(), same) || std::any_of(made.begin(), made.end(), same)) continue;
        made.push_back(ProxyProfile{Uuid::random(), import.host, import.host, import.port, import.username, import.kind});
        if (!import.password.empty()) secrets.emplace(made.back().id, import.password);
    }
    if (made.empty()) return 0;
    for (const auto& proxy : made) {
        const auto secret = secrets.find(proxy.id);
        if (secret != secrets.end()) savePassword(secret->second, proxy);
    }
    if (!secrets.empty()) {
        model_.passwords.mutate([&secrets](std::map<Uuid, std::string>& all) {
            for (const auto& [id, password] : secrets) all[id] = password;
        });
        for (const auto& [id, password] : secrets) noteChanged(id);
    }
    const bool first = model_.profile().proxies.empty();
    const Uuid handed = made.front().id;
    const auto waiting = model_.edits().awaitingProxy();
    model_.profile.mutate([&](RoutingProfile& p) {
        p.proxies.insert(p.proxies.end(), made.begin(), made.end());
        if (!first) return;
        // The first proxy goes to the rules that wait for one.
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
    model_.selectedProxy.set(handed);
    if (first) {
        model_.edits().setAwaitingProxy({});
        model_.options().applyExitTimeZones();
    }
    return made.size();
}

std::size_t ProxyList::addFromSheet(const AddProxyForm& sheet) {
    const auto imports = sheet.imports();
    std::set<Uuid> known;
    for (const auto& proxy : model_.profile().proxies) known.insert(proxy.id);
    const std::size_t added = addProxies(imports);
    if (!sheet.several && added == 1) {
        const std::string name(text::trimSpaces(sheet.draft.name));
        if (auto made = model_.profile().proxy(model_.selectedProxy()); made && !name.empty()) {
            made->name = name;
            updateProxy(*made, sheet.draft.password);
        }
    }
    if (added < imports.size()) {
        model_.showNotice(localized("Already in the list: %lld", {imports.size() - added}));
    }
    std::vector<Uuid> fresh;
    for (const auto& proxy : model_.profile().proxies) {
        if (!known.contains(proxy.id)) fresh.push_back(proxy.id);
    }
    for (const auto& id : fresh) checkProxy(id);
    return added;
}

void ProxyList::saveEdit(const Uuid& id, const ProxyDraft& draft) {
    if (const auto edited = draft.profile(id)) updateProxy(*edited, draft.password);
    model_.editingProxy.set(std::nullopt);
}

void ProxyList::updateProxy(const ProxyProfile& proxy, const std::string& password) {
    const auto& proxies = model_.profile().proxies;
    const auto stored = std::find_if(proxies.begin(), proxies.end(), [&proxy](const ProxyProfile& p) { return p.id == proxy.id; });
    if (stored == proxies.end()) return;
    const bool samePassword = this->password(proxy.id) == password;
    if (samePassword && *stored == proxy) return;
    if (proxy.isComplete()) savePassword(password, proxy);
    noteChanged(proxy.id);
    model_.passwords.mutate([&](std::map<Uuid, std::string>& all) {
        if (password.empty()) {
            all.erase(proxy.id);
        } else {
            all[proxy.id] = password;
        }
    });
    // A new password alone is pushed by the passwords' own observer: the profile stays as saved.
    if (*stored == proxy) return;
    model_.profile.mutate([&proxy](RoutingProfile& p) {
        for (auto& each : p.proxies) {
            if (each.id == proxy.id) {
                each = proxy;
                break;
            }
        }
    });
}

std::vector<AppRoute> ProxyList::appsUsingProxy(const Uuid& id) const {
    std::vector<AppRoute> out;
    for (const auto& rule : model_.profile().routes) {
        if (rule.proxyID == id && rule.mode == AppMode::proxy) out.push_back(rule);
    }
    return out;
}

void ProxyList::requestRemoveProxy(const Uuid& id) {
    const auto proxy = model_.profile().proxy(id);
    if (!proxy) return;
    const auto& sites = model_.profile().sites;
    const auto onIt = std::count_if(sites.begin(), sites.end(),
                                    [&id](const SiteRule& s) { return s.proxyID == id && s.mode == AppMode::proxy; });
    const auto affected = static_cast<std::int64_t>(appsUsingProxy(id).size()) + onIt;
    QPointer<AppModel> model(&model_);
    model_.prompts().confirmDeleteProxy(proxy->name, affected, [model, id](bool confirmed) {
        if (model && confirmed) model->proxies().removeProxy(id);
    });
}

void ProxyList::removeProxy(const Uuid& id) {
    if (!model_.profile().proxy(id)) return;
    std::vector<Uuid> blockedApps;
    std::vector<Uuid> blockedSites;
    RoutingProfile edited = model_.profile();
    std::erase_if(edited.proxies, [&id](const ProxyProfile& proxy) { return proxy.id == id; });
    for (auto& rule : edited.routes) {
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
    for (auto& site : edited.sites) {
        if (site.proxyID != id) continue;
        site.proxyID.reset();
        site.mode = AppMode::blocked;
        blockedSites.push_back(site.id);
    }
    for (const auto& rule : blockedApps) {
        model_.history().append(JournalEvent::proxyDeletedApp(), rule, JournalEntry::Kind::warning, model_.now());
    }
    for (const auto& site : blockedSites) {
        model_.history().append(JournalEvent::proxyDeletedSite(), site, JournalEntry::Kind::warning, model_.now());
    }
    noteChanged(id);
    if (model_.passwords().contains(id)) {
        model_.passwords.mutate([&id](std::map<Uuid, std::string>& all) { all.erase(id); });
    }
    // A password that cannot be deleted is no reason to keep the proxy.
    if (!model_.isDemo()) model_.changeSecrets([id](const ProxyCredentialStore& store) { store.remove(id); });
    model_.profile.set(std::move(edited));
    if (model_.selectedProxy() == id) {
        const auto& left = model_.profile().proxies;
        model_.selectedProxy.set(left.empty() ? std::nullopt : std::optional<Uuid>(left.front().id));
    }
}

void ProxyList::removeAllProxies() {
    std::vector<Uuid> ids;
    for (const auto& proxy : model_.profile().proxies) ids.push_back(proxy.id);
    for (const auto& id : ids) removeProxy(id);
}

void ProxyList::moveProxy(const Uuid& moved, const Uuid& target) {
    RoutingProfile edited = model_.profile();
    if (!moveElement(edited.proxies, moved, target)) return;
    model_.profile.set(std::move(edited));
}

void ProxyList::moveProxyToTop(const Uuid& id) {
    if (model_.profile().proxies.empty()) return;
    moveProxy(id, model_.profile().proxies.front().id);
}

std::string ProxyList::password(const Uuid& proxyID) const {
    const auto& all = model_.passwords();
    const auto it = all.find(proxyID);
    return it == all.end() ? std::string() : it->second;
}

std::optional<ProxyHealth> ProxyList::health(const Uuid& proxyID) const {
    const ProxyHealth* found = findHealth(proxyID);
    return found ? std::optional(*found) : std::nullopt;
}

const ProxyHealth* ProxyList::findHealth(const std::optional<Uuid>& proxyID) const {
    const auto& status = model_.status();
    if (!status || !proxyID) return nullptr;
    for (const auto& each : status->proxies) {
        if (each.id == *proxyID) return &each;
    }
    return nullptr;
}

std::optional<ProxyHealth> ProxyList::health(const std::optional<Uuid>& proxyID) const {
    if (!proxyID) return std::nullopt;
    return health(*proxyID);
}

void ProxyList::checkProxy(const Uuid& proxyID) {
    QPointer<AppModel> model(&model_);
    model_.appServices().scheduler.post([model, proxyID] {
        if (!model) return;
        model->appServices().sounds.play(SoundEvent::check);
        // A proxy added a moment ago reaches the engine before its check does.
        model->engine().pushThen([model, proxyID] {
            if (!model) return;
            model->client().check(proxyID, true, [model](Outcome<EngineStatus> outcome) {
                if (!model) return;
                if (outcome.ok()) {
                    model->status.set(std::move(outcome.value()));
                } else {
                    model->showNotice(outcome.error());
                }
                model->appServices().sounds.fadeOut(SoundEvent::check);
            });
        });
    });
}

}  // namespace vorlane
