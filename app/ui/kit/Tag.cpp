#include "app/ui/kit/Tag.h"

#include <cmath>

#include <QPainter>

#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Palette.h"

namespace vorlane {
namespace {

constexpr double kTagFillOpacity = 0.14;

}  // namespace

TagLook tintedTag(const PaletteColor& colour) {
    return {colour, Palette::withOpacity(colour, kTagFillOpacity), Fonts::text(10, QFont::DemiBold)};
}

QSize tagSize(const QString& text, const TagLook& look) {
    // The text's exact width, rounded up: eliding measures it so, and a rounded-down width
    // would cut the last letter off a tag that has all the room it asked for.
    const QFontMetricsF metrics(look.font);
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text))) + 2 * look.sidePadding,
            static_cast<int>(std::ceil(metrics.height())) + 2 * look.endPadding};
}

int paintTag(QPainter& painter, QPoint at, const QString& text, const TagLook& look) {
    const QSize size = tagSize(text, look);
    const QRect box(at, size);
    painter.save();
    painter.fillRect(box, look.fill());
    painter.setFont(look.font);
    painter.setPen(look.text());
    painter.drawText(box.adjusted(look.sidePadding, 0, -look.sidePadding, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     text);
    painter.restore();
    return size.width();
}

Tag::Tag(const std::string& text, const PaletteColor& colour, QWidget* parent) : Tag(text, tintedTag(colour), parent) {}

Tag::Tag(const std::string& text, TagLook look, QWidget* parent)
    : QWidget(parent), text_(QString::fromStdString(text)), look_(std::move(look)) {
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setAccessibleName(text_);
}

QSize Tag::sizeHint() const { return tagSize(text_, look_); }

QSize Tag::minimumSizeHint() const {
    // Narrower than its text, it is cut off: the padding and an ellipsis stay.
    const QFontMetrics metrics(look_.font);
    return {std::min(sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("…")) * 3 + 2 * look_.sidePadding),
            sizeHint().height()};
}

void Tag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics metrics(look_.font);
    const QString shown = metrics.elidedText(text_, Qt::ElideRight, width() - 2 * look_.sidePadding);
    painter.fillRect(QRect(QPoint(), sizeHint().boundedTo(size())), look_.fill);
    painter.setFont(look_.font);
    painter.setPen(look_.text);
    painter.drawText(QRect(look_.sidePadding, 0, width() - 2 * look_.sidePadding, sizeHint().height()),
                     Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

}  // namespace vorlane
