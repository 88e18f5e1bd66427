#pragma once
// One line of the list of rules: an app rule, a site rule that belongs to no group, or a site
// group; and a line of the searched list with the site that made a group match.
#include <optional>
#include <string>
#include <variant>

#include "engine/model/RoutingProfile.h"

namespace vorlane {

struct ListItem {
    std::variant<AppRoute, SiteRule, SiteGroup> value;

    const Uuid& id() const {
        return std::visit([](const auto& rule) -> const Uuid& { return rule.id; }, value);
    }
    const AppRoute* app() const { return std::get_if<AppRoute>(&value); }
    const SiteRule* site() const { return std::get_if<SiteRule>(&value); }
    const SiteGroup* group() const { return std::get_if<SiteGroup>(&value); }

    friend bool operator==(const ListItem&, const ListItem&) = default;
};

struct VisibleLine {
    ListItem item;
    // For a group found through one of its sites: that site's display text.
    std::optional<std::string> hint;

    friend bool operator==(const VisibleLine&, const VisibleLine&) = default;
};

// The keys held at a click on a line (Command on macOS is Ctrl here).
struct ClickModifiers {
    bool shift = false;
    bool command = false;
};

}  // namespace vorlane
