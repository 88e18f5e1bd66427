#include "app/model/AppQuit.h"

#include <algorithm>

#include <QPointer>

#include "app/model/AppServices.h"

namespace vorlane {

AppQuit::AppQuit(const EngineSync& engine, const ProfileStore& profile, EngineControl& engineControl, Prompts& prompts,
                 const AppEnvironment& environment, std::function<void()> quit, bool demo)
    : engine_(engine),
      profile_(profile),
      engineControl_(engineControl),
      prompts_(prompts),
      environment_(environment),
      quit_(std::move(quit)),
      demo_(demo) {}

bool AppQuit::asks() const {
    if (demo_ || environment_.serviceOutlivesApp || engine_.paused()) return false;
    const auto& status = engine_.status();
    if (status && status->diverting == false) return false;
    // What the guard holds: every app of the list, and the sites sent through a proxy or blocked.
    const RoutingProfile& profile = profile_.profile();
    return !profile.routes.empty() || std::ranges::any_of(profile.sites, [](const SiteRule& site) {
               return site.mode == AppMode::proxy || site.mode == AppMode::blocked;
           });
}

void AppQuit::request() {
    if (!asks()) {
        if (quit_) quit_();
        return;
    }
    // A second request while the question is open is the same one.
    if (asking_) return;
    asking_ = true;
    // Without the engine's word on its guard, the guard is taken to be in place, as it is put.
    const auto& status = engine_.status();
    const bool held = !status || !status->pinningErrors || status->pinningErrors->empty();
    QPointer<AppQuit> self(this);
    prompts_.confirmQuit(held, [self](QuitChoice choice) {
        if (!self) return;
        self->asking_ = false;
        switch (choice) {
        case QuitChoice::cancel:
            return;
        case QuitChoice::quit:
            if (self->quit_) self->quit_();
            return;
        case QuitChoice::routingOffAndQuit:
            self->engineControl_.turnRoutingOff([self] {
                if (self && self->quit_) self->quit_();
            });
            return;
        }
    });
}

}  // namespace vorlane
