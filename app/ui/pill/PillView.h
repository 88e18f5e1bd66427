#pragma once
// The floating pill: a capsule, centred in its strip 4 px below the top, for the app rule the
// state names. Short (a dot in the outline look and one word) when collapsed, long (app name,
// state line, proxy details) when expanded or under the pointer. A click or a right click on
// the capsule opens its menu; a drag moves the whole strip; elsewhere the strip is transparent.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QWidget>

class QPainter;

#include "app/model/ModelTypes.h"
#include "app/ui/kit/PopupMenu.h"
#include "app/ui/pill/PillState.h"
#include "engine/model/RoutingProfile.h"

namespace vorlane {

class AppModel;

// The capsule's colours by tone and look, in the appearance in force. The outline capsule's fill
// follows the appearance (light in the light one, dark in the dark one), so that its text, in
// the label colour, always stands out.
struct PillLook {
    QColor fill;
    QColor text;
    std::optional<QColor> dot;     // outline only
    std::optional<QColor> border;  // outline only: the tone's colour at 55%
};
PillLook pillLook(Tone tone, PillStyle style);

struct PillText {
    std::string text;
    QFont font;
    double opacity = 1.0;
};
// The texts of the capsule: one word collapsed; name, relaunch hint or title, and for a proxy
// without a hint its detail when `showDetail`.
std::vector<PillText> pillTexts(const AppRoute& rule, const RouteState& state, bool showDetail);

// The capsule's width for its texts (at least its height), and its drawing into a rectangle.
int pillCapsuleWidth(const std::vector<PillText>& texts, PillStyle style, bool showDetail);
void paintPill(QPainter& painter, const QRect& capsule, const PillLook& look, const std::vector<PillText>& texts,
               bool showDetail);

// What the menu reaches beyond the model.
struct PillActions {
    std::function<void()> showMainWindow;
    // The version text of an update waiting to be installed, if any, and how to install it.
    std::function<std::optional<std::string>()> availableUpdate;
    std::function<void()> installUpdate;
};

class PillView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCapsuleHeight = 19;
    static constexpr int kDragDistance = 4;
    static constexpr int kDragClickGrace = 300;  // ms a click after a drag still belongs to it

    PillView(AppModel& model, PillState& state, PillActions actions = {}, QWidget* parent = nullptr);

    // The pill's menu for a rule and its state line, built when it opens.
    static std::vector<PopupMenu::Item> menuItems(AppModel& model, const Uuid& id, const AppRoute& rule,
                                                  const RouteState& state, PillState& pill, const PillActions& actions);

    // The capsule in the view's coordinates; empty while there is nothing to show.
    QRect capsuleRect() const;
    bool hovering() const { return hovering_; }
    bool showsDetail() const { return state_.expanded() || hovering_; }
    void showMenu();

signals:
    // The capsule changed its place or size (the input region follows it).
    void capsuleChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Shown {
        Uuid id;
        AppRoute rule;
        RouteState state;
    };
    std::optional<Shown> shown() const;
    PillStyle style() const;
    void setHovering(bool hovering);
    void capsuleMayHaveChanged();
    void loseDrag();

    AppModel& model_;
    PillState& state_;
    PillActions actions_;
    bool hovering_ = false;
    std::optional<QPoint> pressedAt_;  // global position of a left press on the capsule
    bool dragging_ = false;
    QRect lastCapsule_;
};

}  // namespace vorlane
