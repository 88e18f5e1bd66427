#pragma once
// Where the pill's strip stands: at the place the user dragged it to ("pillOrigin", the strip's
// top-left corner in global screen coordinates) while a screen still shows that place, else
// centred at the top of the main screen's available area, 4 px below its top edge.
#include <optional>
#include <vector>

#include <QPoint>
#include <QRect>

#include "engine/support/Json.h"

namespace vorlane {

inline constexpr int kPillStripWidth = 640;
inline constexpr int kPillStripHeight = 30;
inline constexpr int kPillTopMargin = 4;

// The screens' available areas in the platform's order, and which of them is the main one.
struct PillScreens {
    std::vector<QRect> available;
    std::size_t main = 0;
};

// A stored origin counts only as an array of exactly two numbers.
std::optional<QPoint> pillOrigin(const std::optional<Json>& stored);
// The strip's frame; absent without any screen (the strip keeps its last frame then).
std::optional<QRect> placePill(const std::optional<Json>& stored, const PillScreens& screens);

}  // namespace vorlane
