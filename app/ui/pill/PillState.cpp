#include "app/ui/pill/PillState.h"

namespace vorlane {

std::string_view rawValue(PillStyle style) { return style == PillStyle::filled ? "filled" : "outline"; }

PillStyle pillStyleFromRawValue(std::string_view text) {
    return text == "filled" ? PillStyle::filled : PillStyle::outline;
}

void PillState::setRoute(const std::optional<Uuid>& route) {
    if (route == route_) return;
    route_ = route;
    emit changed();
}

void PillState::setExpanded(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    emit changed();
}

}  // namespace vorlane
