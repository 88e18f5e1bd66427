#pragma once
// Moving one element of a list of identified elements onto the place of another: the list
// reorders as a dragged row passes over its neighbours.
#include <algorithm>
#include <vector>

#include "engine/support/Uuid.h"

namespace vorlane {

// Moves the element with identifier `id` to the index of the element with identifier `target`
// (as it was before the removal): moved down it lands just after the target, moved up just
// before it. False, and the list unchanged, when either is missing or they are the same.
template <class T>
bool moveElement(std::vector<T>& list, const Uuid& id, const Uuid& target) {
    const auto from = std::find_if(list.begin(), list.end(), [&](const T& element) { return element.id == id; });
    if (from == list.end()) return false;
    const auto to = std::find_if(list.begin(), list.end(), [&](const T& element) { return element.id == target; });
    if (to == list.end() || from == to) return false;
    const auto toIndex = to - list.begin();
    T moved = std::move(*from);
    list.erase(from);
    list.insert(list.begin() + toIndex, std::move(moved));
    return true;
}

}  // namespace vorlane
