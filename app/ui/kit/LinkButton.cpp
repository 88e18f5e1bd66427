#include "app/ui/kit/LinkButton.h"

#include <QPainter>

#include "app/ui/kit/FocusRing.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Palette.h"

namespace vorlane {

LinkButton::LinkButton(const std::string& title, int textSize, QWidget* parent) : QAbstractButton(parent) {
    setText(QString::fromStdString(title));
    setFont(Fonts::text(textSize));
    setCursor(Qt::PointingHandCursor);
}

// Room for the ring on each side of the title.
QSize LinkButton::sizeHint() const {
    const int ring = static_cast<int>(FocusRing::kWidth);
    return {fontMetrics().horizontalAdvance(text()) + 2 + 2 * ring, fontMetrics().height() + 4};
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Palette::accent()());
    painter.setFont(font());
    const int ring = static_cast<int>(FocusRing::kWidth);
    painter.drawText(rect().adjusted(ring, 0, -ring, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    FocusRing::paintFor(painter, *this);
}

}  // namespace vorlane
