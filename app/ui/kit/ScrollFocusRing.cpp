#include "app/ui/kit/ScrollFocusRing.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>

#include "app/ui/kit/FocusRing.h"

namespace vorlane {

ScrollFocusRing::ScrollFocusRing(QAbstractScrollArea& area) : QWidget(&area), area_(area) {
    setObjectName("scrollFocusRing");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    area.setFocusPolicy(Qt::StrongFocus);
    setGeometry(area.rect());
    area.installEventFilter(this);
    raise();
}

bool ScrollFocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &area_) {
        switch (event->type()) {
            case QEvent::Resize:
                setGeometry(area_.rect());
                break;
            case QEvent::FocusIn:
            case QEvent::FocusOut:
                raise();
                update();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ScrollFocusRing::paintEvent(QPaintEvent*) {
    if (!FocusRing::shown(area_)) return;
    QPainter painter(this);
    FocusRing::paint(painter, QRectF(rect()));
}

}  // namespace vorlane
