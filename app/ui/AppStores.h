#pragma once
// Where the app keeps its settings and its login item: the user's settings file and the
// session's autostart folder, or, for the demo, memory that ends with the app, so that a demo
// changes nothing a later real start would find.
#include <functional>
#include <memory>
#include <string>

#include "app/services/FileWrites.h"
#include "app/services/LoginItems.h"
#include "app/services/Scheduler.h"
#include "app/services/SettingsStore.h"
#include "platform/Clock.h"

namespace vorlane {

struct AppStorePlaces {
    std::string settingsFile;     // "<config>/Vorlane/settings.json"
    std::string autostartFolder;  // "<config>/autostart"
    std::string executable;       // what the autostart entry starts
};

struct AppStores {
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<LoginItems> loginItems;
    // Writes the settings still waiting and waits for the disk (the app's end); nothing for the demo.
    std::function<void()> flush;
};

AppStores makeAppStores(bool demo, const AppStorePlaces& places, const platform::Clock& clock, Scheduler& scheduler,
                        FileWrites& writes, std::function<void(const std::string&)> onFailure);

}  // namespace vorlane
