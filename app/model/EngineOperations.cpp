// What the views ask of the engine through the model: the protection watch and its sounds,
// pause and resume, reactivation, removal, passwords, health and proxy checks.
#include <algorithm>

#include <QPointer>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"

namespace vorlane {

void AppModel::watchProtection() {
    if (isDemo_ || itemCount() < 1) {
        soundProtected.reset();
        return;
    }
    const auto kind = availability().kind();
    if (kind == EngineAvailability::Kind::unknown || kind == EngineAvailability::Kind::installing ||
        kind == EngineAvailability::Kind::starting) {
        if (soundProtected) return;
        if (now() - launchedAt < kFirstVerdictDelay) return;
    }
    if (!heldForUpdate().empty()) return;

    std::vector<ProtectionItem> items = engineAndPinItems();
    for (auto& item : protectionChecks()) items.push_back(std::move(item));
    const bool isProtected = std::none_of(items.begin(), items.end(),
                                          [](const ProtectionItem& i) { return i.level == ProtectionItem::Level::bad; });
    std::set<std::string> warnings;
    for (const auto& item : items) {
        if (item.level == ProtectionItem::Level::warning && !item.ignored) warnings.insert(item.id);
    }

    std::optional<SoundEvent> sound;
    if (!soundProtected) {
        sound = !isProtected ? SoundEvent::lost : warnings.empty() ? SoundEvent::welcome : SoundEvent::attention;
    } else if (!*soundProtected) {
        if (isProtected) sound = SoundEvent::restored;
    } else if (!isProtected) {
        sound = SoundEvent::lost;
    } else if (std::any_of(warnings.begin(), warnings.end(),
                           [this](const std::string& id) { return !soundWarnings.contains(id); })) {
        sound = SoundEvent::attention;
    }
    if (sound) services_.sounds.play(*sound);
    soundProtected = isProtected;
    soundWarnings = std::move(warnings);
}

std::set<Uuid> AppModel::affectedItems(Date date) const {
    std::set<std::string> early;
    bool ordinaryApp = false;
    const auto self = services_.workspace.ownPid();
    for (const auto& app : services_.workspace.processes()) {
        if (app.pid == self || app.state == 'Z') continue;
        if (app.launchedAt && !(*app.launchedAt < date)) continue;
        early.insert(app.executable);
        // System services are no apps a user opened.
        if (app.regular) ordinaryApp = true;
    }
    std::set<Uuid> out;
    for (const auto& route : profile().routes) {
        if (route.mode == AppMode::direct) continue;
        const std::string bundle = canonicalPath(route.application.bundlePath);
        const bool runs = std::any_of(early.begin(), early.end(),
                                      [&bundle](const std::string& path) { return pathIsInside(path, bundle); });
        if (runs) out.insert(route.id);
    }
    if (ordinaryApp) {
        for (const auto& site : profile().sites) {
            if (!site.groupID && site.mode != AppMode::direct) out.insert(site.id);
        }
        for (const auto& group : profile().groups) {
            if (group.mode != AppMode::direct) out.insert(group.id);
        }
    }
    return out;
}

void AppModel::setPaused(bool paused) {
    if (!paused) lastGap = now();
    if (paused == isPaused()) return;
    if (paused && !prompts_->confirmPause()) return;
    history_->append(paused ? JournalEvent::paused() : JournalEvent::resumed(), std::nullopt,
                     paused ? JournalEntry::Kind::warning : JournalEntry::Kind::info, now());
    QPointer<AppModel> self(this);
    client_->setPaused(paused, [self](std::optional<std::string> error) {
        if (self && error) self->showNotice(*error);
    });
}

void AppModel::reactivateEngine() { client_->reactivate(); }

void AppModel::uninstall(std::function<void(std::optional<std::string>)> done) {
    if (isDemo_) {
        done(localized("This is the preview: nothing to remove."));
        return;
    }
    QPointer<AppModel> self(this);
    client_->uninstall([self, done = std::move(done)](std::optional<std::string> error) {
        if (!self) return;
        if (error) {
            done(localized("Couldn't remove the extension: %@", {*error}));
            return;
        }
        for (const auto& proxy : self->profile().proxies) {
            try {
                self->credentials_.remove(proxy.id);
            } catch (const std::exception&) {
            }
        }
        self->registerLoginItem(false);
        self->services_.urls.reveal(self->environment_.executable);
        if (self->services_.quit) self->services_.quit();
        done(std::nullopt);
    });
}

std::string AppModel::password(const Uuid& proxyID) const {
    const auto it = passwords().find(proxyID);
    return it == passwords().end() ? std::string() : it->second;
}

std::optional<ProxyHealth> AppModel::proxyHealth(const Uuid& proxyID) const {
    if (!status()) return std::nullopt;
    for (const auto& health : status()->proxies) {
        if (health.id == proxyID) return health;
    }
    return std::nullopt;
}

void AppModel::checkProxy(const Uuid& proxyID) {
    QPointer<AppModel> self(this);
    services_.scheduler.post([self, proxyID] {
        if (!self) return;
        self->services_.sounds.play(SoundEvent::check);
        self->schedulePush(true);
        self->client_->check(proxyID, true, [self](Outcome<EngineStatus> outcome) {
            if (!self) return;
            if (outcome.ok()) {
                self->status.set(std::move(outcome.value()));
            } else {
                self->showNotice(outcome.error());
            }
            self->services_.sounds.fadeOut(SoundEvent::check);
        });
    });
}

}  // namespace vorlane
