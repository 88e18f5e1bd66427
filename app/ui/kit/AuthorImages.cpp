#include "app/ui/kit/AuthorImages.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace vorlane::AuthorImages {
namespace {

constexpr int kEdge = 80;

std::string base64Png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

// A head and shoulders in graphite on a lime field (8-bit RGB, as a photograph would be).
QImage portrait() {
    QImage image(kEdge, kEdge, QImage::Format_RGB888);
    image.fill(QColor(0xC8, 0xFF, 0x2E));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1C, 0x1F, 0x23));
    painter.drawEllipse(QRectF(26, 14, 28, 30));
    QPainterPath shoulders;
    shoulders.moveTo(10, 80);
    shoulders.cubicTo(12, 56, 26, 48, 40, 48);
    shoulders.cubicTo(54, 48, 68, 56, 70, 80);
    shoulders.closeSubpath();
    painter.drawPath(shoulders);
    return image;
}

// A pixel shield on a transparent ground (8-bit RGBA).
QImage logo() {
    QImage image(kEdge, kEdge, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    constexpr const char* rows[] = {
        "XXXXXXXX", "XXXXXXXX", "XXX..XXX", "XXX..XXX", "XX....XX", ".XX..XX.", "..XXXX..", "...XX...",
    };
    constexpr int cell = 8, origin = 8;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            if (rows[y][x] == 'X') painter.fillRect(origin + x * cell, origin + y * cell, cell, cell, QColor(0x6F, 0xAF, 0x00));
        }
    }
    return image;
}

}  // namespace

const std::map<std::string, std::string>& images() {
    static const std::map<std::string, std::string> table{{"portrait", base64Png(portrait())},
                                                          {"logo", base64Png(logo())}};
    return table;
}

}  // namespace vorlane::AuthorImages
