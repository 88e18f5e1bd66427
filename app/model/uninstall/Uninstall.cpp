#include "app/model/uninstall/Uninstall.h"

#include <filesystem>
#include <system_error>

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
    });
}

void Uninstall::removeAppTraces() {
    // Every password of the store, not only those of the proxies listed now: an item left by an
    // earlier edit or by the earlier product goes as well. It goes after any change still
    // queued, and the app ends only then.
    AppModel* model = &model_;
    model_.changeSecrets([](const ProxyCredentialStore& store) { store.removeAll(); },
                         [model](std::optional<std::string>) {
                             model->engineControl().registerLoginItem(false);
                             model->uninstaller().askAboutFolders();
                         });
}

void Uninstall::askAboutFolders() {
    // The question is the last thing the user sees: it says where the folders are and how the
    // program goes, and either answer ends the app.
    QPointer<AppModel> model(&model_);
    model_.prompts().confirmRemoveData(model_.environment().ownFolders, model_.environment().executable,
                                       [model](bool confirmed) {
                                           if (!model) return;
                                           Uninstall& self = model->uninstaller();
                                           self.foldersToRemove_ = confirmed;
                                           self.finish(std::nullopt);
                                           if (const auto& quit = model->appServices().quit) quit();
                                       });
}

void Uninstall::removeFolders(const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
}

void Uninstall::finish(std::optional<std::string> text) {
    // Each caller hears once; a caller's completion may start a new removal.
    std::vector<Done> callers = std::move(waiting_);
    waiting_.clear();
    for (auto& done : callers) done(text);
}

}  // namespace vorlane
