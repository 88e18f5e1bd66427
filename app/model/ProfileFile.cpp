// The routing profile's file "profile.json" and where the profile comes from at start: the
// file, the earlier product's file, or the earliest version's settings.
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/model/AppModel.h"
#include "app/model/LegacySettings.h"
#include "app/model/ModelLog.h"
#include "app/services/AppFiles.h"
#include "app/services/Texts.h"
#include "engine/model/Brand.h"
#include "engine/model/RuleError.h"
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

std::optional<std::string> AppModel::profileURL() const {
    if (!environment_.supportFolder) return std::nullopt;
    return *environment_.supportFolder + "/" + std::string(Brand::supportFolder) + "/profile.json";
}

std::optional<std::string> AppModel::historyURL() const {
    if (!environment_.supportFolder) return std::nullopt;
    return *environment_.supportFolder + "/" + std::string(Brand::supportFolder) + "/activity.json";
}

void AppModel::saveProfile() {
    if (isDemo_) return;
    try {
        const auto url = profileURL();
        if (!url) throw RuleError(localized("the folder for the app's data is unknown"));
        makePrivateFolders(std::filesystem::path(*url).parent_path().string());
        platform::writeFileAtomically(*url, json::encodeText(profile()), 0600);
    } catch (const std::exception& error) {
        showNotice(localized("Couldn't save settings: %@", {error.what()}));
    }
}

void AppModel::loadProfile() {
    bool loaded = false;
    if (const auto current = profileURL()) {
        RoutingProfile decoded;
        switch (readProfile(*current, decoded)) {
            case Read::decoded:
                profile.setSilently(std::move(decoded));
                loaded = true;
                break;
            case Read::unreadable: {
                // Kept aside, so that the next save cannot overwrite the user's rules.
                const auto aside = moveUnreadableAside(*current, now());
                ModelLog::error("profile file unreadable, kept as " + aside.value_or("(could not be moved)"));
                showNotice(localized("Your rules couldn't be read. The file was kept as %@",
                                     {aside.value_or(*current)}));
                break;
            }
            case Read::missing: break;
        }
    }
    if (!loaded && environment_.supportFolder) {
        RoutingProfile earlier;
        const std::string legacy = *environment_.supportFolder + "/" + std::string(Brand::legacyFolder) + "/profile.json";
        if (readProfile(legacy, earlier) == Read::decoded) {
            profile.setSilently(std::move(earlier));
            saveProfile();
            loaded = true;
        }
    }
    if (!loaded) {
        if (auto imported = LegacySettings::importProfile(services_.settings)) {
            profile.setSilently(std::move(*imported));
            saveProfile();
        }
    }

    // Passwords from the keyring.
    std::map<Uuid, std::string> found;
    for (const auto& proxy : profile().proxies) {
        try {
            if (auto password = credentials_.password(proxy)) found.emplace(proxy.id, std::move(*password));
        } catch (const RuleError&) {
        }
    }
    passwords.setSilently(std::move(found));

    // Sites that earlier versions kept per app rule move into the profile's own list.
    RoutingProfile migrated = profile();
    bool changed = false;
    const std::size_t count = migrated.routes.size();
    for (std::size_t i = 0; i < count; ++i) {
        auto& route = migrated.routes[i];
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
        saveProfile();
    }
}

}  // namespace vorlane
