#include "app/ui/kit/CachedScrollBar.h"

#include <QPainter>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOptionSlider>

namespace vorlane {

CachedScrollBar::CachedScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

QString CachedScrollBar::pictureKey(const QStyleOptionSlider& option, const QString& style, double pixelRatio) {
    return QStringLiteral("vorlane.scrollbar:%1:%2x%3@%4:%5:%6-%7:%8/%9/%10:%11:%12:%13:%14:%15:%16")
        .arg(style)
        .arg(option.rect.width())
        .arg(option.rect.height())
        .arg(pixelRatio)
        .arg(static_cast<int>(option.orientation))
        .arg(option.minimum)
        .arg(option.maximum)
        .arg(option.sliderPosition)
        .arg(option.pageStep)
        .arg(option.singleStep)
        .arg(option.upsideDown)
        .arg(static_cast<int>(option.state))
        .arg(static_cast<int>(option.subControls))
        .arg(static_cast<int>(option.activeSubControls))
        .arg(static_cast<int>(option.direction))
        .arg(option.palette.cacheKey());
}

void CachedScrollBar::mousePressEvent(QMouseEvent* event) {
    pressed_ = true;
    QScrollBar::mousePressEvent(event);
}

void CachedScrollBar::mouseReleaseEvent(QMouseEvent* event) {
    pressed_ = false;
    QScrollBar::mouseReleaseEvent(event);
}

void CachedScrollBar::paintEvent(QPaintEvent* event) {
    // Hovered or pressed parts are drawn by the bar itself, as it alone knows which they are.
    if (underMouse() || pressed_ || isSliderDown()) {
        QScrollBar::paintEvent(event);
        return;
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    const double ratio = devicePixelRatioF();
    const QString key = pictureKey(option, style()->name(), ratio);
    QPixmap picture;
    if (!QPixmapCache::find(key, &picture)) {
        picture = QPixmap(size() * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter onPicture(&picture);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &onPicture, this);
        onPicture.end();
        QPixmapCache::insert(key, picture);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture);
}

}  // namespace vorlane
