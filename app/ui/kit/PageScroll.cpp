#include "app/ui/kit/PageScroll.h"

#include <QApplication>
#include <QFocusEvent>
#include <QScrollArea>

#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/CachedScrollBar.h"
#include "app/ui/kit/Palette.h"

namespace vorlane {
namespace {

constexpr const char* kPageScrollProperty = "vorlanePageScroll";

// Brings a control that takes the focus by keyboard into view in the page scroll that holds it,
// however the focus got there: Tab from inside the area (which the area handles itself) and Tab
// from outside it alike, such as the wrap from the window's last control to a pane's first.
class KeyboardFocusInView final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType()) return false;
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason) return false;
        auto* control = static_cast<QWidget*>(watched);
        for (QWidget* above = control->parentWidget(); above; above = above->parentWidget()) {
            auto* scroll = qobject_cast<QScrollArea*>(above);
            if (scroll && scroll->property(kPageScrollProperty).toBool() && scroll->widget() &&
                scroll->widget()->isAncestorOf(control)) {
                scroll->ensureWidgetVisible(control);
                break;
            }
        }
        return false;
    }
};

}  // namespace

void makePageScroll(QScrollArea& scroll) {
    scroll.setFrameShape(QFrame::NoFrame);
    scroll.setFocusPolicy(Qt::NoFocus);
    scroll.setWidgetResizable(true);
    scroll.setVerticalScrollBar(new CachedScrollBar(Qt::Vertical));
    Appearance::setColours(scroll, {{QPalette::Window, Palette::windowBackground()}});
    scroll.setProperty(kPageScrollProperty, true);
    static KeyboardFocusInView* watcher = nullptr;
    if (!watcher && qApp) {
        watcher = new KeyboardFocusInView;
        watcher->setParent(qApp);
        qApp->installEventFilter(watcher);
    }
}

}  // namespace vorlane
