#include "app/model/ProfileStore.h"

#include <algorithm>
#include <system_error>

#include <QPointer>

#include "app/model/AppServices.h"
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

ProfileStore::ProfileStore(FileWrites& writes, SettingsStore& settings, const platform::Clock& clock,
                           const AppEnvironment& environment, bool demo, Notices& notices)
    : writes_(writes), settings_(settings), clock_(clock), environment_(environment), demo_(demo), notices_(notices) {
    // First of the profile's observers: those added later (the push among them) see the repair
    // of the profile they are told of.
    profile.addObserver(this, [this] { mend(); });
}

void ProfileStore::mend() {
    // Whether a path is still its canonical form is the engine's to check: here, on the main
    // thread, nothing asks the file system.
    auto repair = repairProfile(profile(), false);
    for (const auto& mended : repair.mended) {
        const auto* before = repair_.find(mended.id);
        if (before && before->action == mended.action && before->reason.message() == mended.reason.message()) continue;
        ModelLog::error(std::string(mended.action == ProfileRepair::Action::blocked ? "blocked" : "set aside") +
                        " a rule the engine would refuse: " + mended.reason.message());
    }
    repair_ = std::move(repair);
}

std::optional<std::string> ProfileStore::profilePath() const {
    const auto& folder = environment_.supportFolder;
    if (!folder) return std::nullopt;
    return *folder + "/" + std::string(Brand::supportFolder) + "/profile.json";
}

std::optional<std::string> ProfileStore::historyPath() const {
    const auto& folder = environment_.supportFolder;
    if (!folder) return std::nullopt;
    return *folder + "/" + std::string(Brand::supportFolder) + "/activity.json";
}

std::optional<std::string> ProfileStore::diagnosticsPath() const {
    const auto& folder = environment_.supportFolder;
    if (!folder) return std::nullopt;
    return *folder + "/" + std::string(Brand::supportFolder) + "/status.json";
}

void ProfileStore::save() {
    if (demo_) return;
    const auto path = profilePath();
    if (!path) {
        notices_.show(localized("Couldn't save settings: %@", {localized("the folder for the app's data is unknown")}));
        return;
    }
    QPointer<ProfileStore> self(this);
    // Encoded on the writer's thread, from a copy of the profile as it is now.
    writes_.write(
        {*path,
         [saved = profile()](const platform::ContentsSink& sink) { sink(json::encodeText(saved)); },
         0600, true, [self](std::optional<std::string> error) {
             if (self && error) self->notices_.show(localized("Couldn't save settings: %@", {*error}));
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
                const auto aside = moveUnreadableAside(*current, clock_.now());
                ModelLog::error("profile file unreadable, kept as " + aside.value_or("(could not be moved)"));
                notices_.show(localized("Your rules couldn't be read. The file was kept as %@",
                                            {aside.value_or(*current)}));
                break;
            }
            case Read::missing: break;
        }
    }
    if (const auto& folder = environment_.supportFolder; !loaded && folder) {
        RoutingProfile earlier;
        const std::string legacy = *folder + "/" + std::string(Brand::legacyFolder) + "/profile.json";
        if (readProfile(legacy, earlier) == Read::decoded) {
            profile.setSilently(std::move(earlier));
            loaded = changed = true;
        }
    }
    if (!loaded) {
        if (auto imported = LegacySettings::importProfile(settings_)) {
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
    mend();
}

std::map<Uuid, std::string> ProfileStore::loadDemoProxies() {
    auto sample = DemoData::proxies();
    profile.setSilently(std::move(sample.profile));
    mend();
    return std::move(sample.passwords);
}

std::map<Uuid, std::string> ProfileStore::loadDemoProfile() {
    auto sample = DemoData::profile(environment_.applicationFolders);
    profile.setSilently(std::move(sample.profile));
    mend();
    return std::move(sample.passwords);
}

}  // namespace vorlane
