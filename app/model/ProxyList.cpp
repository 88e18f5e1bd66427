#include "app/model/ProxyList.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include <QPointer>

#include "app/model/AwaitingProxy.h"
#include "app/model/MoveElement.h"
#include "app/model/ModelLog.h"
#include "app/model/Notices.h"
#include "app/model/ProfileStore.h"
#include "app/model/SecretChanges.h"
#include "app/model/history/History.h"
#include "app/model/proxies/AddProxyForm.h"
#include "app/services/Prompts.h"
#include "app/services/Scheduler.h"
#include "app/services/Sounds.h"
#include "app/services/Texts.h"
#include "engine/model/RuleError.h"
#include "engine/support/Text.h"
#include "platform/Clock.h"

namespace vorlane {

ProxyList::ProxyList(ProfileStore& store, AwaitingProxy& awaiting, SecretChanges& secrets, History& history,
                     Prompts& prompts, Notices& notices, Sounds& sounds, Scheduler& scheduler, const platform::Clock& clock,
                     bool isDemo, Engine& engine)
    : store_(store),
      awaiting_(awaiting),
      secrets_(secrets),
      history_(history),
      prompts_(prompts),
      notices_(notices),
      sounds_(sounds),
      scheduler_(scheduler),
      clock_(clock),
      isDemo_(isDemo),
      engine_(engine) {}

void ProxyList::loadPasswords() {
    const auto proxies = store_.profile().proxies;
    if (proxies.empty()) return;
    reading_ = true;
    changedWhileReading_.clear();
    // Filled on the keyring's worker, read on the GUI thread once the worker hands back.
    auto found = std::make_shared<std::map<Uuid, std::string>>();
    QPointer<ProxyList> self(this);
    secrets_.change(
        [proxies, found](const ProxyCredentialStore& store) {
            // One item that does not read leaves the others to be read; a store that does not
            // answer is said once all were asked, so that it is known not to answer.
            std::optional<KeyringError> unreachable;
            for (const auto& proxy : proxies) {
                try {
                    if (auto password = store.password(proxy)) found->emplace(proxy.id, std::move(*password));
                } catch (const KeyringError& error) {
                    if (error.storeFailed() && !unreachable) unreachable = error;
                } catch (const RuleError&) {
                }
            }
            if (unreachable) throw *unreachable;
        },
        [self, proxies, found](const std::optional<std::string>&) {
            if (self) self->passwordsArrived(proxies, std::move(*found));
        });
}

void ProxyList::passwordsArrived(const std::vector<ProxyProfile>& read, std::map<Uuid, std::string> found) {
    reading_ = false;
    auto merged = passwords();
    bool changed = false;
    for (const auto& asked : read) {
        const auto password = found.find(asked.id);
        if (password == found.end() || changedWhileReading_.contains(asked.id) || merged.contains(asked.id)) continue;
        // A password is bound to the server and login it was read for.
        const auto now = store_.profile().proxy(asked.id);
        if (!now || now->host != asked.host || now->port != asked.port || now->username != asked.username) continue;
        merged.emplace(asked.id, std::move(password->second));
        changed = true;
    }
    changedWhileReading_.clear();
    if (changed) passwords.set(std::move(merged));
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
    if (isDemo_) return;
    QPointer<ProxyList> self(this);
    secrets_.change([password, proxy](const ProxyCredentialStore& store) { store.save(password, proxy); },
                         [self](std::optional<std::string> failure) {
                             if (!self || !failure) return;
                             // The store's own status goes to the log; the user reads plain words
                             // (and the banner, while the store does not answer).
                             ModelLog::error(*failure);
                             self->notices_.show(localized("Password not saved: the keyring can't be reached"));
                         });
}

std::size_t ProxyList::addProxies(const std::vector<ProxyImport>& imports) {
    std::vector<ProxyProfile> made;
    std::map<Uuid, std::string> secrets;
    for (const auto& import : imports) {
        auto same = [&import](const ProxyProfile& known) {
            return known.host == import.host && known.port == import.port && known.username == import.username;
        };
        const auto& known = store_.profile().proxies;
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
        passwords.mutate([&secrets](std::map<Uuid, std::string>& all) {
            for (const auto& [id, password] : secrets) all[id] = password;
        });
        for (const auto& [id, password] : secrets) noteChanged(id);
    }
    const bool first = store_.profile().proxies.empty();
    const Uuid handed = made.front().id;
    const auto waiting = awaiting_.ids();
    store_.profile.mutate([&](RoutingProfile& p) {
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
    selectedProxy.set(handed);
    if (first) {
        awaiting_.set({});
        emit appRoutesChanged();
    }
    return made.size();
}

std::size_t ProxyList::addFromSheet(const AddProxyForm& sheet) {
    const auto imports = sheet.imports();
    std::set<Uuid> known;
    for (const auto& proxy : store_.profile().proxies) known.insert(proxy.id);
    const std::size_t added = addProxies(imports);
    if (!sheet.several && added == 1) {
        const std::string name(text::trimSpaces(sheet.draft.name));
        if (auto made = store_.profile().proxy(selectedProxy()); made && !name.empty()) {
            made->name = name;
            updateProxy(*made, sheet.draft.password);
        }
    }
    if (added < imports.size()) {
        notices_.show(localized("Already in the list: %lld", {imports.size() - added}));
    }
    std::vector<Uuid> fresh;
    for (const auto& proxy : store_.profile().proxies) {
        if (!known.contains(proxy.id)) fresh.push_back(proxy.id);
    }
    for (const auto& id : fresh) checkProxy(id);
    return added;
}

void ProxyList::saveEdit(const Uuid& id, const ProxyDraft& draft) {
    if (const auto edited = draft.profile(id)) updateProxy(*edited, draft.password);
    editingProxy.set(std::nullopt);
}

void ProxyList::updateProxy(const ProxyProfile& proxy, const std::string& password) {
    const auto& proxies = store_.profile().proxies;
    const auto stored = std::find_if(proxies.begin(), proxies.end(), [&proxy](const ProxyProfile& p) { return p.id == proxy.id; });
    if (stored == proxies.end()) return;
    const bool samePassword = this->password(proxy.id) == password;
    if (samePassword && *stored == proxy) return;
    if (proxy.isComplete()) savePassword(password, proxy);
    noteChanged(proxy.id);
    passwords.mutate([&](std::map<Uuid, std::string>& all) {
        if (password.empty()) {
            all.erase(proxy.id);
        } else {
            all[proxy.id] = password;
        }
    });
    // A new password alone is pushed by the passwords' own observer: the profile stays as saved.
    if (*stored == proxy) return;
    store_.profile.mutate([&proxy](RoutingProfile& p) {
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
    for (const auto& rule : store_.profile().routes) {
        if (rule.proxyID == id && rule.mode == AppMode::proxy) out.push_back(rule);
    }
    return out;
}

void ProxyList::requestRemoveProxy(const Uuid& id) {
    const auto proxy = store_.profile().proxy(id);
    if (!proxy) return;
    const auto& sites = store_.profile().sites;
    const auto onIt = std::count_if(sites.begin(), sites.end(),
                                    [&id](const SiteRule& s) { return s.proxyID == id && s.mode == AppMode::proxy; });
    const auto affected = static_cast<std::int64_t>(appsUsingProxy(id).size()) + onIt;
    QPointer<ProxyList> self(this);
    prompts_.confirmDeleteProxy(proxy->name, affected, [self, id](bool confirmed) {
        if (self && confirmed) self->removeProxy(id);
    });
}

void ProxyList::removeProxy(const Uuid& id) {
    if (!store_.profile().proxy(id)) return;
    std::vector<Uuid> blockedApps;
    std::vector<Uuid> blockedSites;
    RoutingProfile edited = store_.profile();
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
        history_.append(JournalEvent::proxyDeletedApp(), rule, JournalEntry::Kind::warning, clock_.now());
    }
    for (const auto& site : blockedSites) {
        history_.append(JournalEvent::proxyDeletedSite(), site, JournalEntry::Kind::warning, clock_.now());
    }
    noteChanged(id);
    if (passwords().contains(id)) {
        passwords.mutate([&id](std::map<Uuid, std::string>& all) { all.erase(id); });
    }
    // A password that cannot be deleted is no reason to keep the proxy.
    if (!isDemo_) secrets_.change([id](const ProxyCredentialStore& store) { store.remove(id); });
    store_.profile.set(std::move(edited));
    if (selectedProxy() == id) {
        const auto& left = store_.profile().proxies;
        selectedProxy.set(left.empty() ? std::nullopt : std::optional<Uuid>(left.front().id));
    }
}

void ProxyList::removeAllProxies() {
    std::vector<Uuid> ids;
    for (const auto& proxy : store_.profile().proxies) ids.push_back(proxy.id);
    for (const auto& id : ids) removeProxy(id);
}

void ProxyList::moveProxy(const Uuid& moved, const Uuid& target) {
    RoutingProfile edited = store_.profile();
    if (!moveElement(edited.proxies, moved, target)) return;
    store_.profile.set(std::move(edited));
}

void ProxyList::moveProxyToTop(const Uuid& id) {
    if (store_.profile().proxies.empty()) return;
    moveProxy(id, store_.profile().proxies.front().id);
}

std::string ProxyList::password(const Uuid& proxyID) const {
    const auto& all = passwords();
    const auto it = all.find(proxyID);
    return it == all.end() ? std::string() : it->second;
}

std::optional<ProxyHealth> ProxyList::health(const Uuid& proxyID) const {
    const ProxyHealth* found = findHealth(proxyID);
    return found ? std::optional(*found) : std::nullopt;
}

bool ProxyList::lacksPassword(const ProxyProfile& proxy) const {
    return !reading_ && !proxy.username.empty() && !passwords().contains(proxy.id);
}

bool ProxyList::keyringReachable() const { return !secrets_.keyringUnavailable(); }

const ProxyHealth* ProxyList::findHealth(const std::optional<Uuid>& proxyID) const {
    const auto& status = engine_.status();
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
    QPointer<ProxyList> self(this);
    scheduler_.post([self, proxyID] {
        if (!self) return;
        self->sounds_.play(SoundEvent::check);
        self->engine_.check(proxyID, [self](const std::optional<std::string>& failure) {
            if (!self) return;
            if (failure) self->notices_.show(*failure);
            self->sounds_.fadeOut(SoundEvent::check);
        });
    });
}

}  // namespace vorlane
