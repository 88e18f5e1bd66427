#include "app/ui/proxies/ProxyMarks.h"

#include <QHBoxLayout>
#include <QPainter>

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

QColor shadeColour(Shade shade) {
    switch (shade) {
        case Shade::accent: return Palette::accent()();
        case Shade::blue: return Palette::blue()();
        case Shade::amber: return Palette::amber()();
        case Shade::grey: return Palette::grey()();
        case Shade::red: return Palette::red()();
        case Shade::lime: return Palette::lime()();
        case Shade::softLime: return Palette::rgb(kSoftLime);
        case Shade::primary: return Palette::primary();
        case Shade::secondary: return Palette::secondary();
        case Shade::tertiary: return Palette::tertiary();
    }
    return Palette::primary();
}

void paintProxyBadge(QPainter& painter, const QRect& square, const ProxyLines::Badge& badge) {
    painter.fillRect(square, shadeColour(badge.fill));
    if (!badge.flag) return;
    painter.save();
    if (!badge.flagCurrent) painter.setOpacity(kStaleFlagOpacity);
    painter.setFont(Fonts::emoji(square.height() * kFlagScale));
    painter.setPen(Palette::primary());
    painter.drawText(square, Qt::AlignCenter, QString::fromStdString(*badge.flag));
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
    return {Palette::onLime()(), shadeColour(ProxyText::scoreShade(value)), Fonts::mono(10, QFont::Bold)};
}

ScoreTag::ScoreTag(int value, QWidget* parent) : Tag(std::to_string(value), scoreLook(value), parent) {
    setObjectName("scoreTag");
}

ProxyNameLine::ProxyNameLine(const std::string& name, bool star, const QFont& font, QWidget* parent)
    : QWidget(parent), star_(star) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (star) row->addWidget(new SymbolMark("star.fill", 9, Palette::amber()()), 0, Qt::AlignVCenter);
    auto* label = makeLabel(name, font, Palette::primary());
    label->setObjectName("proxyName");
    row->addWidget(label, 1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

}  // namespace vorlane
