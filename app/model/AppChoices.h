#pragma once
// What the application picker lists: the installed applications that may still be pinned (not
// pinned yet, not this program), sorted by name as the interface language sorts, the search
// over them, and the title of its add button.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/apps/ApplicationDirectory.h"
#include "engine/model/RoutingProfile.h"

namespace vorlane::AppChoices {

// The directory's applications without those an app rule of the profile already pins (its
// program's place or its desktop-file id) and without this program's own, sorted by name,
// letter case aside.
std::vector<InstalledApp> choices(const ApplicationDirectory& directory, const RoutingProfile& profile);

// The choices whose name or desktop-file id holds the query, letter case aside; the query is
// trimmed of spaces and tabs first, and an empty one lets every choice through.
std::vector<InstalledApp> filtered(const std::vector<InstalledApp>& choices, std::string_view query);

// "Add" for fewer than two selected, else "Add N".
std::string addTitle(std::size_t selected);

}  // namespace vorlane::AppChoices
