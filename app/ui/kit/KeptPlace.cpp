#include "app/ui/kit/KeptPlace.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

namespace vorlane {
namespace {

constexpr std::chrono::milliseconds kLayoutWait{2000};

QWidgetList widgetChildren(const QWidget& parent) {
    QWidgetList widgets;
    for (QObject* child : parent.children()) {
        if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow()) widgets.append(widget);
    }
    return widgets;
}

// The new tree is laid out over the next few turns of the event loop: the bar takes its old
// value as soon as its range holds it, and stops waiting after a short while.
void scrollWhenRoom(QScrollBar& bar, int value) {
    if (value == 0) return;
    if (bar.maximum() >= value) {
        bar.setValue(value);
        return;
    }
    auto* watch = new QObject(&bar);
    QObject::connect(&bar, &QScrollBar::rangeChanged, watch, [&bar, watch, value](int, int maximum) {
        if (maximum < value) return;
        bar.setValue(value);
        watch->deleteLater();
    });
    QTimer::singleShot(kLayoutWait, watch, [watch] { watch->deleteLater(); });
}

}  // namespace

KeptPlace::Path KeptPlace::pathTo(const QWidget& root, const QWidget& target) {
    Path path;
    for (const QWidget* at = &target; at != &root; at = at->parentWidget()) {
        const QWidget* parent = at->parentWidget();
        if (!parent) return {};
        const char* className = at->metaObject()->className();
        int index = 0;
        for (const QWidget* sibling : widgetChildren(*parent)) {
            if (sibling == at) break;
            if (std::strcmp(sibling->metaObject()->className(), className) == 0) ++index;
        }
        path.push_back({index, className});
    }
    std::reverse(path.begin(), path.end());
    return path;
}

QWidget* KeptPlace::find(QWidget& root, const Path& path) {
    QWidget* at = &root;
    for (const Step& step : path) {
        QWidget* next = nullptr;
        int index = 0;
        for (QWidget* child : widgetChildren(*at)) {
            if (std::strcmp(child->metaObject()->className(), step.className) != 0) continue;
            if (index++ == step.index) {
                next = child;
                break;
            }
        }
        if (!next) return nullptr;
        at = next;
    }
    return at;
}

KeptPlace KeptPlace::of(const QWidget& root) {
    KeptPlace place;
    if (const QWidget* focus = QApplication::focusWidget(); focus && root.isAncestorOf(focus)) {
        place.focused_ = true;
        place.focus_ = pathTo(root, *focus);
    }
    for (const QAbstractScrollArea* area : root.findChildren<QAbstractScrollArea*>()) {
        const int horizontal = area->horizontalScrollBar()->value();
        const int vertical = area->verticalScrollBar()->value();
        if (horizontal != 0 || vertical != 0) place.scrolled_.push_back({pathTo(root, *area), horizontal, vertical});
    }
    return place;
}

void KeptPlace::restoreIn(QWidget& root) const {
    if (focused_) {
        if (QWidget* focus = find(root, focus_); focus && focus->focusPolicy() != Qt::NoFocus) {
            // A control that can no longer take the focus (a button disabled while its work runs)
            // hands it to the next one Tab would reach, so the keyboard's place is not lost.
            QWidget* at = focus;
            while (at && !at->isEnabled()) {
                at = at->nextInFocusChain();
                while (at && at != focus && root.isAncestorOf(at) && !(at->focusPolicy() & Qt::TabFocus)) {
                    at = at->nextInFocusChain();
                }
                if (at == focus || (at && !root.isAncestorOf(at))) at = nullptr;
            }
            if (at) at->setFocus(Qt::OtherFocusReason);
        }
    }
    for (const Scrolled& entry : scrolled_) {
        auto* area = qobject_cast<QAbstractScrollArea*>(find(root, entry.path));
        if (!area) continue;
        scrollWhenRoom(*area->horizontalScrollBar(), entry.horizontal);
        scrollWhenRoom(*area->verticalScrollBar(), entry.vertical);
    }
}

void KeptPlace::replaceContent(QScrollArea& area, QWidget* content) {
    const KeptPlace place = of(area);
    const int horizontal = area.horizontalScrollBar()->value();
    const int vertical = area.verticalScrollBar()->value();
    area.setWidget(content);
    place.restoreIn(area);
    scrollWhenRoom(*area.horizontalScrollBar(), horizontal);
    scrollWhenRoom(*area.verticalScrollBar(), vertical);
}

}  // namespace vorlane
