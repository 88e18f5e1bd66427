#pragma once
// Everything the model reaches beyond itself, injected so that tests run it headless on fakes
// and a manual clock and scheduler.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/AroundTrace.h"
#include "app/services/BackgroundWork.h"
#include "app/services/DesktopServices.h"
#include "app/services/EngineClient.h"
#include "app/services/FileWrites.h"
#include "app/services/InstalledAppIndex.h"
#include "app/services/LoginItems.h"
#include "app/services/Prompts.h"
#include "app/services/Scheduler.h"
#include "app/services/SecretItems.h"
#include "app/services/SettingsStore.h"
#include "app/services/Sounds.h"
#include "app/services/Workspace.h"
#include "platform/Clock.h"

namespace vorlane {

struct AppServices {
    const platform::Clock& clock;
    Scheduler& scheduler;
    SettingsStore& settings;
    Sounds& sounds;
    SecretItems& secrets;
    Workspace& workspace;
    LoginItems& loginItems;
    UrlOpener& urls;
    Clipboard& clipboard;
    FileChooser& files;
    Launcher& launcher;
    AppHttpClient& http;
    // Where the model's files (profile, history, diagnostics) are written, off the main thread.
    FileWrites& writes;
    // Where work that reads many files (the application folders) runs, off the main thread.
    BackgroundWork& work;
    // Made only outside demo mode (demo mode uses its own engine and says yes to every prompt).
    std::function<std::unique_ptr<EngineClient>()> makeLiveEngine;
    std::function<std::unique_ptr<Prompts>()> makeAlertPrompts;
    // Ends the application (after removal of the engine).
    std::function<void()> quit;
    // Sets the app's light or dark look from the "theme" setting (absent: nothing to do).
    std::function<void()> applyTheme;
    // The index of the installed apps (the picker's and the setup's apps, the names a service
    // is told apart by); absent: none counts as installed.
    InstalledAppIndex* installedApps = nullptr;
    // Asks what the internet sees around the VPN; absent: nothing is seen there.
    AroundTrace* aroundTrace = nullptr;
    // Where the keyring's writes run, in order, off the main thread (the keyring may be slow or
    // ask the user to unlock it); absent: at once, on the model's thread.
    BackgroundWork* secretWrites = nullptr;
};

// What the model learns of its process and installation.
struct AppEnvironment {
    std::map<std::string, std::string> variables;  // the process environment
    std::string bundleID = "com.vorlane.app";
    std::optional<std::string> build;              // the app's build; absent: no build check
    // The user's data folder that holds "Vorlane" (and the earlier "Tamberlox"); absent when
    // it cannot be determined.
    std::optional<std::string> supportFolder;
    std::string executable;                        // the app's own program, named after removal
    // The app's own folders in the user's account (settings, data, caches): what the removal
    // offers to delete.
    std::vector<std::string> ownFolders;
    // False for a program run from the folder it was built in: such a build never registers
    // itself to start at login on its own.
    bool installed = true;
    // Whether the daemon outlives the app: the installed service keeps working after a quit and
    // starts with the computer. False where the app or the run command supervises it: it stops
    // with the app, and starting the app at login would find no daemon.
    bool serviceOutlivesApp = true;
    // The application folders, in precedence order: where installed apps are looked for (the
    // picker, the setup's suggestions, the sample apps of demo mode) and what counts as an
    // installed desktop entry.
    std::vector<std::string> applicationFolders;
    // The machine's time zone (an identifier of the time-zone database); absent: the system's,
    // read at each use.
    std::optional<std::string> timeZone;

    // Whether a switch is exactly "1".
    bool flag(const std::string& name) const {
        const auto it = variables.find(name);
        return it != variables.end() && it->second == "1";
    }
};

}  // namespace vorlane
