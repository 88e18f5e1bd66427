#include "app/ui/kit/FocusRing.h"

#include <QPainter>
#include <QWidget>

#include "app/ui/kit/Palette.h"

namespace vorlane::FocusRing {

bool shown(const QWidget& widget) {
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paint(QPainter& painter, const QRectF& box, const QColor& fill) {
    const QColor accent = Palette::accent()();
    const bool lost = fill.isValid() && fill.rgb() == accent.rgb();
    painter.save();
    painter.setOpacity(1.0);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(lost ? Palette::onLime()() : accent, kWidth));
    painter.drawRect(box.adjusted(kWidth / 2, kWidth / 2, -kWidth / 2, -kWidth / 2));
    painter.restore();
}

void paintFor(QPainter& painter, const QWidget& widget, const QColor& fill) {
    if (shown(widget)) paint(painter, QRectF(widget.rect()), fill);
}

}  // namespace vorlane::FocusRing
