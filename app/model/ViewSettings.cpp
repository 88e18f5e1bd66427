#include "app/model/ViewSettings.h"

#include "app/model/StoredSettings.h"

namespace vorlane {

bool ViewSettings::sidebarCollapsed() const { return StoredSettings::boolean(settings_, kSidebarCollapsed, false); }

std::optional<std::string> ViewSettings::text(std::string_view key) const {
    const auto stored = settings_.value(key);
    if (!stored || !stored->is_string()) return std::nullopt;
    return stored->get<std::string>();
}

}  // namespace vorlane
