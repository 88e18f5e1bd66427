#include "app/ui/AppStores.h"

#include "app/services/JsonSettingsFile.h"

namespace vorlane {

AppStores makeAppStores(bool demo, const AppStorePlaces& places, const platform::Clock& clock, Scheduler& scheduler,
                        FileWrites& writes, std::function<void(const std::string&)> onFailure) {
    AppStores stores;
    if (demo) {
        stores.settings = std::make_unique<MemorySettings>();
        stores.loginItems = std::make_unique<MemoryLoginItems>();
        stores.flush = [] {};
        return stores;
    }
    auto file = std::make_unique<JsonSettingsFile>(places.settingsFile, clock, scheduler, writes, std::move(onFailure));
    JsonSettingsFile* written = file.get();
    stores.settings = std::move(file);
    stores.loginItems = std::make_unique<AutostartLoginItems>(places.autostartFolder, places.executable);
    stores.flush = [written] { written->flush(); };
    return stores;
}

}  // namespace vorlane
