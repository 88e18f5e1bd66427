#pragma once
// What the pill's controller and its view share: the rule shown, the long or short form, and
// the callbacks of a drag and of "Put the pill back on top".
#include <functional>
#include <optional>
#include <string_view>

#include <QObject>

#include "app/model/ViewSettings.h"
#include "engine/support/Uuid.h"

namespace vorlane {

// The two looks of the pill, stored as "pillStyle"; every value but "filled" reads as outline.
enum class PillStyle { outline, filled };
inline constexpr std::string_view kPillStyleKey = ViewSettings::kPillStyle;
std::string_view rawValue(PillStyle style);
PillStyle pillStyleFromRawValue(std::string_view text);

class PillState : public QObject {
    Q_OBJECT
public:
    // The app rule shown; none while the pill is hidden.
    std::optional<Uuid> route() const { return route_; }
    void setRoute(const std::optional<Uuid>& route);
    // The long form (app name and state); set by the controller.
    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);

    // Called on every movement of a drag with false and once at its end with true.
    std::function<void(bool ended)> onDrag;
    // Called when a drag stops without its end (the pointer grab was lost, the pill hid).
    std::function<void()> onDragLost;
    std::function<void()> onResetPosition;
    // Set while a drag is under way: the click that ends it opens no menu.
    bool dragged = false;

signals:
    void changed();

private:
    std::optional<Uuid> route_;
    bool expanded_ = true;
};

}  // namespace vorlane
