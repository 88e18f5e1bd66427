#pragma once
// Telling a list model's views how its rows changed: when the new rows are the old ones with
// one row taken from one place and put at another (a drag passing over a row), that one move,
// which a view shows without laying every row out again.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace vorlane {

// That row's place before and after, when `after` is `before` with one row moved; `same` tells
// whether two entries are the same row.
template <class T, class Same>
std::optional<std::pair<int, int>> oneRowMoved(const std::vector<T>& before, const std::vector<T>& after, Same same) {
    if (before.size() != after.size()) return std::nullopt;
    const auto first = std::mismatch(before.begin(), before.end(), after.begin(), same);
    if (first.first == before.end()) return std::nullopt;
    const auto last = std::mismatch(before.rbegin(), before.rend(), after.rbegin(), same);
    const auto low = static_cast<std::size_t>(first.first - before.begin());
    const auto high = before.size() - 1 - static_cast<std::size_t>(last.first - before.rbegin());
    auto at = [](const std::vector<T>& rows, std::size_t index) { return rows.begin() + static_cast<std::ptrdiff_t>(index); };
    // Down: the first row of the changed span went to its end; up: its last row to its start.
    if (same(before[low], after[high]) && std::equal(at(before, low + 1), at(before, high + 1), at(after, low), same)) {
        return std::pair(static_cast<int>(low), static_cast<int>(high));
    }
    if (same(before[high], after[low]) && std::equal(at(before, low), at(before, high), at(after, low + 1), same)) {
        return std::pair(static_cast<int>(high), static_cast<int>(low));
    }
    return std::nullopt;
}

}  // namespace vorlane
