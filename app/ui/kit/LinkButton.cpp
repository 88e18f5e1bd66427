#include "app/ui/kit/LinkButton.h"

#include <QPainter>

#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Palette.h"

namespace vorlane {

LinkButton::LinkButton(const std::string& title, int textSize, QWidget* parent) : QAbstractButton(parent) {
    setText(QString::fromStdString(title));
    setFont(Fonts::text(textSize));
    setCursor(Qt::PointingHandCursor);
}

QSize LinkButton::sizeHint() const { return {fontMetrics().horizontalAdvance(text()) + 2, fontMetrics().height() + 4}; }

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Palette::accent()());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace vorlane
