#pragma once
// Removing Vorlane from this computer, the last step of the guided uninstall: the engine
// service with everything it leaves (its divert, unit and files with the proxies' passwords),
// through the engine client; then what the app keeps in the user's account, every proxy
// password in the keyring and the autostart entry; then a last question whether the app's own
// folders (settings, history, caches) go too, which says where they are and how the program
// itself is removed; and the app ends. The folders are deleted only as the app ends, after its
// last writes (`removeOwnFolders`), so that nothing written on the way out makes them again.
//
// Asynchronous: the removal runs while the caller goes on, and its answer comes later on the
// main thread. It outlives whoever asked for it (a sheet closed meanwhile): a caller that may
// be gone by then guards its own completion. A second request while one runs joins it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "app/model/EngineControl.h"
#include "app/model/SecretChanges.h"
#include "app/services/EngineClient.h"
#include "app/services/Prompts.h"

namespace vorlane {

struct AppEnvironment;

class Uninstall final : public QObject {
    Q_OBJECT
public:
    // The text to show (why nothing was removed), or nothing once everything is gone and the
    // app is ending.
    using Done = std::function<void(std::optional<std::string>)>;

    // `environment` names the app's own folders and program; `quit` ends the app; `demo`:
    // nothing is touched.
    Uninstall(EngineClient& client, SecretChanges& secrets, EngineControl& engineControl, Prompts& prompts,
              const AppEnvironment& environment, std::function<void()> quit, bool demo);

    // In the demo nothing is touched. When the engine cannot be removed nothing else is
    // either, and the text says why; trying again starts afresh.
    void run(Done done);
    bool running() const { return !waiting_.empty(); }

    // Whether the user said, at the end of a removal, that the app's own folders go too; they
    // are deleted (`removeFolders`) as the app ends, once its files are written.
    bool removesOwnFolders() const { return foldersToRemove_; }
    static void removeFolders(const std::vector<std::string>& folders);

private:
    void finish(std::optional<std::string> text);
    // The app's own traces, once the engine is gone, then the program shown and the app ended;
    // failures there are not the user's business any more (the app is ending).
    void removeAppTraces();
    void askAboutFolders();

    EngineClient& client_;
    SecretChanges& secrets_;
    EngineControl& engineControl_;
    Prompts& prompts_;
    const AppEnvironment& environment_;
    std::function<void()> quit_;
    bool demo_;
    std::vector<Done> waiting_;
    bool foldersToRemove_ = false;
};

}  // namespace vorlane
