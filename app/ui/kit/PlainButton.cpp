#include "app/ui/kit/PlainButton.h"

#include "app/ui/kit/FocusRing.h"

#include <QChildEvent>
#include <QHBoxLayout>
#include <QPainter>

namespace vorlane {

PlainButton::PlainButton(QWidget* parent) : QAbstractButton(parent) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void PlainButton::setFill(std::optional<PaletteColor> fill) {
    fill_ = fill;
    update();
}


void PlainButton::childEvent(QChildEvent* event) {
    QAbstractButton::childEvent(event);
    if (event->added() && event->child()->isWidgetType()) {
        static_cast<QWidget*>(event->child())->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (fill_) painter.fillRect(rect(), QColor(*fill_));
    FocusRing::paintFor(painter, *this);
}

}  // namespace vorlane
