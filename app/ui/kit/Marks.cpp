#include "app/ui/kit/Marks.h"

#include <map>

#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QStandardPaths>

#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/ToneColor.h"
#include "engine/apps/Executables.h"

namespace vorlane {

StatusDot::StatusDot(Tone tone, double size, QWidget* parent) : QWidget(parent), tone_(tone) {
    const int edge = static_cast<int>(size + 0.5);
    setFixedSize(edge, edge);
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toneColor(tone_)());
    painter.drawEllipse(QRectF(rect()));
}

ColourSquare::ColourSquare(PaletteColor colour, int size, QWidget* parent) : QWidget(parent), colour_(colour) {
    setFixedSize(size, size);
}

void ColourSquare::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(colour_));
}

BusyMark::BusyMark(PaletteColor colour, int size, QWidget* parent) : QWidget(parent), colour_(colour) {
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("busy"));
}

void BusyMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(colour_), 1.5));
    painter.drawArc(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 90 * 16, 270 * 16);
}

AppIcon::AppIcon(const std::string& path, int size, QWidget* parent)
    : QWidget(parent), path_(QString::fromStdString(path)) {
    setFixedSize(size, size);
}

void AppIcon::setIcon(const std::string& icon, const std::string& name) {
    icon_ = QString::fromStdString(icon);
    name_ = QString::fromStdString(name);
    update();
}

namespace {

// Where the desktop's icon specification looks for a named icon besides the theme in use: the
// "icons" folders of the data folders, the theme every desktop installs into ("hicolor"), then
// the plain "pixmaps" folders. A desktop without a theme of its own (a bare window manager)
// names none of them.
void useStandardIconFallbacks() {
    static const bool done = [] {
        if (QIcon::themeName().isEmpty()) QIcon::setThemeName(QStringLiteral("hicolor"));
        if (QIcon::fallbackThemeName().isEmpty()) QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
        QStringList themes = QIcon::themeSearchPaths();
        QStringList paths = QIcon::fallbackSearchPaths();
        for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            if (!themes.contains(data + QStringLiteral("/icons"))) themes << data + QStringLiteral("/icons");
            if (!paths.contains(data + QStringLiteral("/pixmaps"))) paths << data + QStringLiteral("/pixmaps");
        }
        QIcon::setThemeSearchPaths(themes);
        QIcon::setFallbackSearchPaths(paths);
        return true;
    }();
    (void)done;
}

QIcon namedIcon(const QString& name) {
    if (name.isEmpty()) return {};
    useStandardIconFallbacks();
    if (QFileInfo(name).isAbsolute()) return QFileInfo::exists(name) ? QIcon(name) : QIcon();
    return QIcon::fromTheme(name);
}

// An application's icon, looked up once per path and icon name for the life of the process
// (the look-ups read folders and files).
const QIcon& iconFor(const QString& path, const QString& name) {
    static std::map<std::pair<QString, QString>, QIcon> icons;
    const auto key = std::make_pair(path, name);
    const auto found = icons.find(key);
    if (found != icons.end()) return found->second;
    const QFileInfo file(path);
    QIcon icon = namedIcon(name);
    if (icon.isNull() && file.suffix() == QLatin1String("desktop")) {
        if (const auto entry = Executables::readDesktopEntry(path.toStdString()); entry && entry->icon)
            icon = namedIcon(QString::fromStdString(*entry->icon));
    }
    // A desktop entry without a usable icon gets the letter tile, not the icon of a text file.
    if (file.suffix() == QLatin1String("desktop")) return icons.emplace(key, icon).first->second;
    if (icon.isNull()) icon = QIcon::fromTheme(file.fileName());
    if (icon.isNull() && file.exists()) icon = QFileIconProvider().icon(file);
    return icons.emplace(key, icon).first->second;
}

}  // namespace

void paintAppIcon(QPainter& painter, const QRect& box, const QString& path, const QString& icon, const QString& name) {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QIcon& found = iconFor(path, icon);
    const QPixmap pixmap = found.isNull() ? QPixmap() : found.pixmap(box.size() * 2);
    if (!pixmap.isNull()) {
        painter.drawPixmap(box, pixmap);
    } else {
        // No icon: the first letter of the app's name (else its file's) on a graphite tile.
        painter.fillRect(box, Palette::graphite()());
        painter.setPen(Palette::lime()());
        painter.setFont(Fonts::text(box.height() * 0.5, QFont::DemiBold));
        const QString letterOf = name.isEmpty() ? QFileInfo(path).fileName() : name;
        painter.drawText(box, Qt::AlignCenter, letterOf.left(1).toUpper());
    }
    painter.restore();
}

void AppIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintAppIcon(painter, rect(), path_, icon_, name_);
}

VisualEffect::VisualEffect(QWidget* parent) : QWidget(parent) {}

void VisualEffect::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::withOpacity(Palette::windowBackground()(), 0.92));
}

}  // namespace vorlane
