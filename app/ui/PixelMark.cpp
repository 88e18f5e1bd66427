#include "app/ui/PixelMark.h"

#include <QPainter>
#include <QPainterPath>

namespace vorlane::PixelMark {

QImage image(MenuBarState state, int height, const QColor& colour) {
    const int size = std::max(8, height);
    QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPainterPath shield;
    shield.moveTo(s * 0.5, s * 0.06);
    shield.lineTo(s * 0.88, s * 0.2);
    shield.cubicTo(s * 0.88, s * 0.62, s * 0.7, s * 0.82, s * 0.5, s * 0.95);
    shield.cubicTo(s * 0.3, s * 0.82, s * 0.12, s * 0.62, s * 0.12, s * 0.2);
    shield.closeSubpath();
    painter.fillPath(shield, colour);

    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    QPen cut(Qt::transparent, s * 0.12, Qt::SolidLine, Qt::RoundCap);
    switch (state) {
        case MenuBarState::ok: break;
        case MenuBarState::attention:
            painter.setPen(cut);
            painter.drawLine(QPointF(s * 0.5, s * 0.28), QPointF(s * 0.5, s * 0.58));
            painter.drawPoint(QPointF(s * 0.5, s * 0.76));
            break;
        case MenuBarState::paused:
            painter.setPen(cut);
            painter.drawLine(QPointF(s * 0.4, s * 0.32), QPointF(s * 0.4, s * 0.68));
            painter.drawLine(QPointF(s * 0.6, s * 0.32), QPointF(s * 0.6, s * 0.68));
            break;
        case MenuBarState::off:
            painter.setPen(cut);
            painter.drawLine(QPointF(s * 0.18, s * 0.18), QPointF(s * 0.82, s * 0.86));
            break;
    }
    return picture;
}

QIcon icon(MenuBarState state) {
    QIcon result;
    for (int height : {16, 22, 24, 32, 48}) result.addPixmap(QPixmap::fromImage(image(state, height)));
    return result;
}

}  // namespace vorlane::PixelMark
