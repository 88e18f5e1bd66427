#include "engine/apps/ApplicationDirectory.h"

#include <algorithm>
#include <filesystem>

#include "engine/apps/ApplicationIdentity.h"
#include "engine/apps/BrowserLaunch.h"
#include "engine/apps/Executables.h"
#include "engine/apps/InstalledApps.h"
#include "engine/model/ApplicationRule.h"
#include "engine/model/RuleError.h"

namespace vorlane {
namespace fs = std::filesystem;

ApplicationDirectory ApplicationDirectory::read(std::vector<std::string> folders) {
    ApplicationDirectory directory;
    std::set<std::string, std::less<>> ids;
    std::set<std::string, std::less<>> files;
    for (const auto& folder : folders) {
        std::error_code error;
        if (!fs::is_directory(folder, error)) continue;
        directory.foldersRead_.push_back(folder);
        for (auto& [file, id] : InstalledApps::entryFilesBelow(folder, &directory.foldersRead_)) {
            // The first folder that has the id decides, whatever its entry says.
            if (!ids.insert(id).second) continue;
            const auto entry = Executables::readDesktopEntry(file);
            if (entry && entry->name && InstalledApps::isPlainAppName(*entry->name)) directory.entryNames_.insert(*entry->name);
            if (!entry || !entry->isShownApplication()) continue;
            std::string real = canonicalPath(file);
            if (files.contains(real)) continue;
            InstalledApp app;
            try {
                app.bundlePath = ApplicationIdentity::bundlePath(file);
            } catch (const RuleError&) {
                continue;  // its program is not there: nothing of it could run
            }
            files.insert(real);
            app.id = std::move(id);
            app.entry = file;
            app.realEntry = std::move(real);
            app.name = entry->name.value_or(app.id);
            app.icon = entry->icon.value_or("");
            app.chromium = BrowserLaunch::isChromium(ApplicationRule{app.bundlePath, "", app.id, {}});
            directory.apps_.push_back(std::move(app));
        }
    }
    directory.folders_ = std::move(folders);
    return directory;
}

const InstalledApp* ApplicationDirectory::withID(std::string_view id) const {
    const auto found = std::find_if(apps_.begin(), apps_.end(), [id](const InstalledApp& app) { return app.id == id; });
    return found == apps_.end() ? nullptr : &*found;
}

const InstalledApp* ApplicationDirectory::named(std::string_view name) const {
    const auto found =
        std::find_if(apps_.begin(), apps_.end(), [name](const InstalledApp& app) { return app.name == name; });
    return found == apps_.end() ? nullptr : &*found;
}

const InstalledApp* ApplicationDirectory::atEntry(std::string_view entry) const {
    const auto found =
        std::find_if(apps_.begin(), apps_.end(), [entry](const InstalledApp& app) { return app.entry == entry; });
    return found == apps_.end() ? nullptr : &*found;
}

}  // namespace vorlane
