#pragma once
// What the setup suggests to a new user who wants apps and sites kept in one country: a fixed
// list of apps, found among the installed ones, a fixed list of sites, and the proxy countries
// recommended to buy in.
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

class ApplicationDirectory;

struct RecommendedApp {
    std::string name;                     // the app's name, also its Name= when no id finds it
    std::vector<std::string> bundleIDs;   // its identifiers on macOS, in order
    std::vector<std::string> desktopIDs;  // its desktop-file ids on Linux (packages, Flatpak, Snap)
};

namespace RecommendedApps {

// Sixteen rows, built once.
const std::vector<RecommendedApp>& all();

// Whether a path lies in a trash folder or on a removable mount, where a copy of an app is no
// installed app.
bool isTrashOrRemovable(std::string_view path);

// The entry files of the recommended apps found in the directory, one per row found, in row
// order, without repeats (two rows of one entry file give it once). A row is found by its
// desktop-file ids in order, then by an entry whose Name= is the row's name; an entry or
// program in the trash or on a removable mount is passed over.
std::vector<std::string> installed(const ApplicationDirectory& directory);

}  // namespace RecommendedApps

namespace RecommendedSites {
// Twelve domains in normal form, built once.
const std::vector<std::string>& all();
}  // namespace RecommendedSites

namespace PartnerCatalog {
// The recommended proxy countries, two-letter codes in order.
const std::vector<std::string>& countries();
}  // namespace PartnerCatalog

}  // namespace vorlane
