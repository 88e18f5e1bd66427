#include "app/model/AppChoices.h"

#include <algorithm>
#include <filesystem>

#include <QCollator>
#include <QLocale>
#include <QString>

#include "app/services/Texts.h"
#include "engine/model/Brand.h"
#include "engine/support/Text.h"

namespace vorlane::AppChoices {

std::vector<InstalledApp> choices(const ApplicationDirectory& directory, const RoutingProfile& profile) {
    auto pinned = [&profile](const InstalledApp& app) {
        return std::any_of(profile.routes.begin(), profile.routes.end(), [&app](const AppRoute& route) {
            return route.application.mainSigningID == app.id || canonicalPath(route.application.bundlePath) == app.bundlePath;
        });
    };
    auto own = [](const InstalledApp& app) {
        return ownBundleIDs().contains(app.id) ||
               ownBundleIDs().contains(std::filesystem::path(app.bundlePath).filename().string());
    };
    std::vector<InstalledApp> out;
    for (const auto& app : directory.apps()) {
        if (!pinned(app) && !own(app)) out.push_back(app);
    }
    QCollator collator{TextCatalog::locale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(out.begin(), out.end(), [&collator](const InstalledApp& a, const InstalledApp& b) {
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    return out;
}

std::vector<InstalledApp> filtered(const std::vector<InstalledApp>& choices, std::string_view query) {
    const QString wanted = QString::fromStdString(std::string(text::trimSpaces(query))).toLower();
    if (wanted.isEmpty()) return choices;
    std::vector<InstalledApp> out;
    for (const auto& app : choices) {
        if (QString::fromStdString(app.name).toLower().contains(wanted) ||
            QString::fromStdString(app.id).toLower().contains(wanted)) {
            out.push_back(app);
        }
    }
    return out;
}

std::string addTitle(std::size_t selected) {
    if (selected < 2) return localized("Add");
    return localized("Add %lld", {static_cast<long long>(selected)});
}

}  // namespace vorlane::AppChoices
