#include "app/ui/kit/Marks.h"

#include <map>

#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>

#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/ToneColor.h"

namespace vorlane {

StatusDot::StatusDot(Tone tone, double size, QWidget* parent) : QWidget(parent), tone_(tone) {
    const int edge = static_cast<int>(size + 0.5);
    setFixedSize(edge, edge);
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toneColor(tone_));
    painter.drawEllipse(QRectF(rect()));
}

ColourSquare::ColourSquare(QColor colour, int size, QWidget* parent) : QWidget(parent), colour_(colour) {
    setFixedSize(size, size);
}

void ColourSquare::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colour_);
}

AppIcon::AppIcon(const std::string& path, int size, QWidget* parent)
    : QWidget(parent), path_(QString::fromStdString(path)) {
    setFixedSize(size, size);
}

namespace {
// An application's icon, looked up once per path for the life of the process (the theme
// look-up reads folders).
const QIcon& iconFor(const QString& path) {
    static std::map<QString, QIcon> icons;
    const auto found = icons.find(path);
    if (found != icons.end()) return found->second;
    const QFileInfo file(path);
    QIcon icon = QIcon::fromTheme(file.fileName());
    if (icon.isNull() && file.exists()) icon = QFileIconProvider().icon(file);
    return icons.emplace(path, icon).first->second;
}
}  // namespace

void paintAppIcon(QPainter& painter, const QRect& box, const QString& path) {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QIcon& icon = iconFor(path);
    const QPixmap pixmap = icon.isNull() ? QPixmap() : icon.pixmap(box.size() * 2);
    if (!pixmap.isNull()) {
        painter.drawPixmap(box, pixmap);
    } else {
        // No icon: the first letter of the file's name on a graphite tile.
        painter.fillRect(box, Palette::graphite()());
        painter.setPen(Palette::lime()());
        painter.setFont(Fonts::text(box.height() * 0.5, QFont::DemiBold));
        painter.drawText(box, Qt::AlignCenter, QFileInfo(path).fileName().left(1).toUpper());
    }
    painter.restore();
}

void AppIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintAppIcon(painter, rect(), path_);
}

VisualEffect::VisualEffect(QWidget* parent) : QWidget(parent) {}

void VisualEffect::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::withOpacity(Palette::windowBackground()(), 0.92));
}

}  // namespace vorlane
