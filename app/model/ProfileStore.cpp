#include "app/model/ProfileStore.h"

#include <algorithm>
#include <system_error>

#include <QPointer>

#include "app/model/AppModel.h"
#include "app/model/DemoData.h"
#include "app/model/LegacySettings.h"
#include "app/model/ModelLog.h"
#include "app/services/AppFiles.h"
#include "app/services/FileWrites.h"
#include "app/services/Texts.h"
#include "engine/model/Brand.h"
#include "platform/AtomicFile.h"

namespace vorlane {
namespace {

enum class Read { missing, unreadable, decoded };

// Reads and decodes one profile file.
Read readProfile(const std::string& path, RoutingProfile& out) {
    std::string text;
    try {
        text = platform::readFile(path);
    } catch (const std::system_error& error) {
        return error.code() == std::errc::no_such_file_or_directory ? Read::missing : Read::unreadable;
    }
    try {
        out = json::decodeText<RoutingProfile>(text);
        return Read::decoded;
    } catch (const std::exception&) {
        return Read::unreadable;
    }
}

}  // namespace

ProfileStore::ProfileStore(AppModel& model) : model_(model) {}

std::optional<std::string> ProfileStore::profilePath() const {
    const auto& folder = model_.environment().supportFolder;
    if (!folder) return std::nullopt;
    return *folder + "/" + std::string(Brand::supportFolder) + "/profile.json";
}

std::optional<std::string> ProfileStore::historyPath() const {
    const auto& folder = model_.environment().supportFolder;
    if (!folder) return std::nullopt;
    return *folder + "/" + std::string(Brand::supportFolder) + "/activity.json";
}

std::optional<std::string> ProfileStore::diagnosticsPath() const {
    const auto& folder = model_.environment().supportFolder;
    if (!folder) return std::nullopt;
    return *folder + "/" + std::string(Brand::supportFolder) + "/status.json";
}

void ProfileStore::save() {
    if (model_.isDemo()) return;
    const auto path = profilePath();
    if (!path) {
        model_.showNotice(localized("Couldn't save settings: %@", {localized("the folder for the app's data is unknown")}));
        return;
    }
    QPointer<AppModel> model(&model_);
    // Encoded on the writer's thread, from a copy of the profile as it is now.
    model_.appServices().writes.write(
        {*path,
         [profile = model_.profile()](const platform::ContentsSink& sink) { sink(json::encodeText(profile)); },
         0600, true, [model](std::optional<std::string> error) {
             if (model && error) model->showNotice(localized("Couldn't save settings: %@", {*error}));
         }});
}

void ProfileStore::load() {
    bool loaded = false;
    bool changed = false;
    if (const auto current = profilePath()) {
        RoutingProfile decoded;
        switch (readProfile(*current, decoded)) {
            case Read::decoded:
                profile.setSilently(std::move(decoded));
                loaded = true;
                break;
            case Read::unreadable: {
                // Kept aside, so that the next save cannot overwrite the user's rules.
                const auto aside = moveUnreadableAside(*current, model_.now());
                ModelLog::error("profile file unreadable, kept as " + aside.value_or("(could not be moved)"));
                model_.showNotice(localized("Your rules couldn't be read. The file was kept as %@",
                                            {aside.value_or(*current)}));
                break;
            }
            case Read::missing: break;
        }
    }
    if (const auto& folder = model_.environment().supportFolder; !loaded && folder) {
        RoutingProfile earlier;
        const std::string legacy = *folder + "/" + std::string(Brand::legacyFolder) + "/profile.json";
        if (readProfile(legacy, earlier) == Read::decoded) {
            profile.setSilently(std::move(earlier));
            loaded = changed = true;
        }
    }
    if (!loaded) {
        if (auto imported = LegacySettings::importProfile(model_.settings())) {
            profile.setSilently(std::move(*imported));
            changed = true;
        }
    }

    // Sites that earlier versions kept per app rule move into the profile's own list.
    RoutingProfile migrated = profile();
    for (auto& route : migrated.routes) {
        if (route.sites.empty()) continue;
        for (const auto& site : route.sites) {
            const bool known = std::any_of(migrated.sites.begin(), migrated.sites.end(),
                                           [&site](const SiteRule& s) { return s.domain == site.domain; });
            if (!known) migrated.sites.push_back(site);
        }
        route.sites.clear();
        changed = true;
    }
    if (changed) {
        profile.setSilently(std::move(migrated));
        save();
    }
}

void ProfileStore::loadDemoProxies() {
    auto sample = DemoData::proxies();
    model_.profile.setSilently(std::move(sample.profile));
    model_.passwords.setSilently(std::move(sample.passwords));
}

void ProfileStore::loadDemoProfile() {
    auto sample = DemoData::profile(model_.environment().applicationFolders);
    model_.profile.setSilently(std::move(sample.profile));
    model_.passwords.setSilently(std::move(sample.passwords));
}

}  // namespace vorlane
