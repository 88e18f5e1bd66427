#include "app/model/uninstall/Uninstall.h"

#include <filesystem>
#include <system_error>

#include <QPointer>

#include "app/model/AppServices.h"
#include "app/services/Texts.h"

namespace vorlane {

Uninstall::Uninstall(EngineClient& client, SecretChanges& secrets, EngineControl& engineControl, Prompts& prompts,
                     const AppEnvironment& environment, std::function<void()> quit, bool demo)
    : client_(client),
      secrets_(secrets),
      engineControl_(engineControl),
      prompts_(prompts),
      environment_(environment),
      quit_(std::move(quit)),
      demo_(demo) {}

void Uninstall::run(Done done) {
    if (demo_) {
        done(localized("This is the preview: nothing to remove."));
        return;
    }
    waiting_.push_back(std::move(done));
    if (waiting_.size() > 1) return;
    QPointer<Uninstall> guard(this);
    client_.uninstall([guard](std::optional<std::string> error) {
        if (!guard) return;
        Uninstall& self = *guard;
        if (error) {
            self.finish(localized("Couldn't remove the Vorlane service: %@", {*error}));
            return;
        }
        self.engineControl_.noteServiceRemoved();
        self.removeAppTraces();
    });
}

void Uninstall::removeAppTraces() {
    // Every password of the store, not only those of the proxies listed now: an item left by an
    // earlier edit or by the earlier product goes as well. It goes after any change still
    // queued, and the app ends only then.
    secrets_.change([](const ProxyCredentialStore& store) { store.removeAll(); },
                    [this](std::optional<std::string>) {
                        engineControl_.registerLoginItem(false);
                        askAboutFolders();
                    });
}

void Uninstall::askAboutFolders() {
    // The question is the last thing the user sees: it says where the folders are and how the
    // program goes, and either answer ends the app.
    QPointer<Uninstall> guard(this);
    prompts_.confirmRemoveData(environment_.ownFolders, environment_.executable, [guard](bool confirmed) {
        if (!guard) return;
        Uninstall& self = *guard;
        self.foldersToRemove_ = confirmed;
        self.finish(std::nullopt);
        if (const auto& quit = self.quit_) quit();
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
