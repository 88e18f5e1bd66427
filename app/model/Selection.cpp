// A click on a line of the list: Shift selects the visible range from the anchor, Command (Ctrl
// here) adds or removes one line, a plain click selects the one line.
#include <algorithm>

#include "app/model/AppModel.h"

namespace vorlane {

void AppModel::select(const Uuid& id, ClickModifiers modifiers) {
    std::vector<Uuid> ids;
    for (const auto& line : visibleItems()) ids.push_back(line.item.id());
    auto position = [&ids](const Uuid& wanted) -> std::optional<std::size_t> {
        const auto it = std::find(ids.begin(), ids.end(), wanted);
        if (it == ids.end()) return std::nullopt;
        return static_cast<std::size_t>(it - ids.begin());
    };

    extendingSelection = true;
    bool done = false;
    if (modifiers.shift) {
        const std::optional<Uuid> start = selectionAnchor ? selectionAnchor : selectedRoute();
        const auto a = start ? position(*start) : std::nullopt;
        const auto b = position(id);
        if (a && b) {
            const auto [low, high] = std::minmax(*a, *b);
            selection.set(std::set<Uuid>(ids.begin() + static_cast<std::ptrdiff_t>(low),
                                         ids.begin() + static_cast<std::ptrdiff_t>(high) + 1));
            selectedRoute.set(id);
            done = true;
        }
    }
    if (!done && modifiers.command) {
        if (!selection().contains(id) || selection().size() < 2) {
            if (!selection().contains(id)) selection.mutate([&id](std::set<Uuid>& s) { s.insert(id); });
            selectedRoute.set(id);
        } else {
            selection.mutate([&id](std::set<Uuid>& s) { s.erase(id); });
            if (selectedRoute() == id) {
                const auto next = std::find_if(ids.begin(), ids.end(),
                                               [this](const Uuid& each) { return selection().contains(each); });
                selectedRoute.set(next == ids.end() ? std::nullopt : std::optional<Uuid>(*next));
            }
        }
        selectionAnchor = id;
        done = true;
    }
    if (!done) {
        selection.set({id});
        selectedRoute.set(id);
        selectionAnchor = id;
    }
    extendingSelection = false;
}

std::vector<Uuid> AppModel::menuTargets(const Uuid& id) const {
    const auto& chosen = selection();
    if (chosen.size() < 2 || !chosen.contains(id)) return {id};
    std::vector<Uuid> out;
    for (const auto& item : items()) {
        if (chosen.contains(item.id())) out.push_back(item.id());
    }
    return out;
}

}  // namespace vorlane
