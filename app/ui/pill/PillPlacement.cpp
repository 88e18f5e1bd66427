#include "app/ui/pill/PillPlacement.h"

#include <cmath>

namespace vorlane {

std::optional<QPoint> pillOrigin(const std::optional<Json>& stored) {
    if (!stored || !stored->is_array() || stored->size() != 2) return std::nullopt;
    const Json& x = (*stored)[0];
    const Json& y = (*stored)[1];
    if (!x.is_number() || !y.is_number()) return std::nullopt;
    const double fx = x.get<double>();
    const double fy = y.get<double>();
    if (!std::isfinite(fx) || !std::isfinite(fy) || std::abs(fx) > 1e6 || std::abs(fy) > 1e6) return std::nullopt;
    return QPoint(static_cast<int>(std::lround(fx)), static_cast<int>(std::lround(fy)));
}

std::optional<QRect> placePill(const std::optional<Json>& stored, const PillScreens& screens) {
    if (const auto origin = pillOrigin(stored)) {
        const QRect candidate(*origin, QSize(kPillStripWidth, kPillStripHeight));
        for (const QRect& area : screens.available) {
            if (area.contains(candidate.center())) return candidate;
        }
    }
    if (screens.available.empty()) return std::nullopt;
    const QRect& area = screens.available[screens.main < screens.available.size() ? screens.main : 0];
    const int x = area.x() + (area.width() - kPillStripWidth) / 2;
    return QRect(x, area.y() + kPillTopMargin, kPillStripWidth, kPillStripHeight);
}

}  // namespace vorlane
