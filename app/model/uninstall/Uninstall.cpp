#include "app/model/uninstall/Uninstall.h"

#include <QPointer>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"

namespace vorlane {

Uninstall::Uninstall(AppModel& model) : model_(model) {}

void Uninstall::run(Done done) {
    if (model_.isDemo()) {
        done(localized("This is the preview: nothing to remove."));
        return;
    }
    waiting_.push_back(std::move(done));
    if (waiting_.size() > 1) return;
    QPointer<AppModel> model(&model_);
    model_.client().uninstall([model](std::optional<std::string> error) {
        if (!model) return;
        Uninstall& self = model->uninstaller();
        if (error) {
            self.finish(localized("Couldn't remove the extension: %@", {*error}));
            return;
        }
        self.removeAppTraces();
        const auto& services = model->appServices();
        services.urls.reveal(model->environment().executable);
        self.finish(std::nullopt);
        if (services.quit) services.quit();
    });
}

void Uninstall::removeAppTraces() {
    // Every password of the store, not only those of the proxies listed now: an item left by an
    // earlier edit or by the earlier product goes as well.
    try {
        model_.credentials().removeAll();
    } catch (const std::exception&) {
    }
    model_.engineControl().registerLoginItem(false);
}

void Uninstall::finish(std::optional<std::string> text) {
    // Each caller hears once; a caller's completion may start a new removal.
    std::vector<Done> callers = std::move(waiting_);
    waiting_.clear();
    for (auto& done : callers) done(text);
}

}  // namespace vorlane
