#pragma once
// Owns the window that carries the pill and decides when it is on screen, where it stands and
// when it is expanded. The pill shows while it is switched on and the app in front has an app
// rule that still exists; it expands for 4 s whenever the app in front changes. The window is a
// borderless strip that floats above all windows on every workspace, never takes the focus and
// takes the pointer only on the capsule. Without a window system that offers that (Wayland, no
// display) the controller stays off.
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include "app/services/FloatingWindows.h"
#include "app/services/Scheduler.h"
#include "app/ui/pill/PillPlacement.h"
#include "app/ui/pill/PillState.h"
#include "app/ui/pill/PillView.h"

namespace vorlane {

class AppModel;

class PillController final : public QObject {
    Q_OBJECT
public:
    static constexpr double kCollapseDelay = 4.0;
    static constexpr std::string_view kOriginKey = ViewSettings::kPillOrigin;

    // `floating` absent: the pill stays off.
    PillController(AppModel& model, std::unique_ptr<FloatingWindows> floating, PillActions actions = {},
                   QObject* parent = nullptr);
    ~PillController() override;

    bool isOn() const { return floating_ != nullptr; }
    PillState& state() { return state_; }
    // The strip window (absent while off) and the view in it.
    QWidget* panel() const { return panel_.get(); }
    PillView* view() const { return view_; }
    bool dragging() const { return dragStart_.has_value(); }

    // Where the screens are and where the pointer is; the platform's unless a test says.
    void setScreens(std::function<PillScreens()> screens) { screens_ = std::move(screens); }
    void setPointer(std::function<QPoint()> pointer) { pointer_ = std::move(pointer); }

    void place();
    void refresh(bool expand);
    // A refresh without expansion on a later turn of the main loop.
    void scheduleRefresh();

private:
    void hide();
    void drag(bool ended);
    void endDrag();
    void resetPosition();
    void updateShape();
    static PillScreens platformScreens();

    AppModel& model_;
    Scheduler& scheduler_;
    std::unique_ptr<FloatingWindows> floating_;
    PillState state_;
    std::unique_ptr<QWidget> panel_;
    PillView* view_ = nullptr;
    std::optional<Scheduler::TimerID> collapseTask_;
    bool refreshPending_ = false;
    struct DragStart {
        QPoint mouse;
        QPoint origin;
    };
    std::optional<DragStart> dragStart_;
    std::function<PillScreens()> screens_;
    std::function<QPoint()> pointer_;
};

}  // namespace vorlane
