#include "app/ui/proxies/ProxyMarks.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>

#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SymbolMark.h"

namespace vorlane {
namespace {

constexpr std::uint32_t kSoftLime = 0x9BD85A;
constexpr double kFlagScale = 0.6;
constexpr double kStaleFlagOpacity = 0.5;

}  // namespace

PaletteColor shadeColour(Shade shade) {
    switch (shade) {
        case Shade::accent: return Palette::accent();
        case Shade::blue: return Palette::blue();
        case Shade::amber: return Palette::amber();
        case Shade::grey: return Palette::grey();
        case Shade::red: return Palette::red();
        case Shade::lime: return Palette::lime();
        case Shade::softLime: return Palette::rgb(kSoftLime);
        case Shade::primary: return Palette::primary();
        case Shade::secondary: return Palette::secondary();
        case Shade::tertiary: return Palette::tertiary();
    }
    return Palette::primary();
}

// A flag drawn once per size: the colour font's glyphs are large pictures, scaled at every draw.
QPixmap flagPicture(const std::string& flag, int side, double pixelRatio) {
    const QString key = QStringLiteral("vorlane-flag:%1:%2:%3").arg(QString::fromStdString(flag)).arg(side).arg(pixelRatio);
    QPixmap picture;
    if (QPixmapCache::find(key, &picture)) return picture;
    picture = QPixmap(QSize(side, side) * pixelRatio);
    picture.setDevicePixelRatio(pixelRatio);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setFont(Fonts::emoji(side * kFlagScale));
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 0, side, side), Qt::AlignCenter, QString::fromStdString(flag));
    }
    QPixmapCache::insert(key, picture);
    return picture;
}

void paintProxyBadge(QPainter& painter, const QRect& square, const ProxyLines::Badge& badge) {
    painter.fillRect(square, shadeColour(badge.fill));
    if (!badge.flag) return;
    const double pixelRatio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.save();
    if (!badge.flagCurrent) painter.setOpacity(kStaleFlagOpacity);
    painter.drawPixmap(square.topLeft(), flagPicture(*badge.flag, square.height(), pixelRatio));
    painter.restore();
}

ProxyBadge::ProxyBadge(ProxyLines::Badge badge, int size, QWidget* parent) : QWidget(parent), badge_(std::move(badge)) {
    setObjectName("proxyBadge");
    setFixedSize(size, size);
}

void ProxyBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintProxyBadge(painter, rect(), badge_);
}

TagLook scoreLook(int value) {
    return {Palette::onLime(), shadeColour(ProxyText::scoreShade(value)), Fonts::mono(10, QFont::Bold)};
}

ScoreTag::ScoreTag(int value, QWidget* parent) : Tag(std::to_string(value), scoreLook(value), parent) {
    setObjectName("scoreTag");
}

ProxyNameLine::ProxyNameLine(const std::string& name, bool star, const QFont& font, QWidget* parent)
    : QWidget(parent), star_(star) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (star) row->addWidget(new SymbolMark("star.fill", 9, Palette::amber()), 0, Qt::AlignVCenter);
    auto* label = makeLabel(name, font, Palette::primary());
    label->setObjectName("proxyName");
    row->addWidget(label, 1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

}  // namespace vorlane
