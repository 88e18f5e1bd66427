#include "app/ui/kit/SquareButton.h"

#include <QFocusEvent>
#include <QPainter>
#include <QSizePolicy>

#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Symbol.h"

namespace vorlane {
namespace {
constexpr int kSymbolGap = 6;
constexpr double kSymbolPixels = 13;
}  // namespace

ButtonLook squareButtonLook(const ButtonFlags& flags, bool pressed, bool enabled) {
    ButtonLook look;
    if (flags.onColor) {
        look.text = Palette::onLime()();
        look.fill = pressed ? Palette::withOpacity(Qt::white, 0.8) : QColor(Qt::white);
    } else if (flags.prominent) {
        look.text = Palette::onLime()();
        look.fill = pressed ? Palette::withOpacity(Palette::lime()(), 0.8) : Palette::lime()();
    } else {
        look.text = Palette::primary(enabled ? 0.9 : 0.35);
        look.fill = Palette::primary(pressed || flags.selected ? 0.12 : 0.05);
        if (!flags.borderless) look.border = Palette::primary(flags.selected ? 0.25 : 0.08);
    }
    look.opacity = enabled ? 1.0 : 0.6;
    return look;
}

SquareButton::SquareButton(const std::string& title, ButtonFlags flags, QWidget* parent)
    : QAbstractButton(parent), flags_(flags) {
    setText(QString::fromStdString(title));
    setFont(Fonts::text(12, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text());
}

void SquareButton::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    updateGeometry();
    update();
}

void SquareButton::setSymbolTrailing(bool trailing) {
    symbolTrailing_ = trailing;
    update();
}

QRectF SquareButton::symbolRect() const {
    const double symbolWidth = leadingWidth();
    if (symbolWidth == 0) return {};
    const double side = busy_ || !symbol_.empty() ? kSymbolPixels : iconSize().width();
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const double start = QRectF(rect()).center().x() - (textWidth + symbolWidth) / 2;
    const double x = symbolTrailing_ ? start + textWidth + (symbolWidth - side) : start;
    return {x, 0, side, static_cast<double>(height())};
}

void SquareButton::setFlags(ButtonFlags flags) {
    flags_ = flags;
    update();
}

void SquareButton::setStretch(bool stretch) {
    setSizePolicy(stretch ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SquareButton::setLabelColour(std::optional<PaletteColor> colour) {
    labelColour_ = std::move(colour);
    update();
}

void SquareButton::setBusy(bool busy) {
    busy_ = busy;
    update();
}

double SquareButton::leadingWidth() const {
    double width = 0;
    if (busy_ || !symbol_.empty()) {
        width = kSymbolPixels;
    } else if (!icon().isNull()) {
        width = iconSize().width();
    } else {
        return 0;
    }
    return width + (text().isEmpty() ? 0 : kSymbolGap);
}

QSize SquareButton::sizeHint() const {
    const int textWidth = fontMetrics().horizontalAdvance(text());
    return {textWidth + static_cast<int>(leadingWidth()) + 2 * kPadding, kHeight};
}

void SquareButton::focusInEvent(QFocusEvent* event) {
    const auto reason = event->reason();
    keyboardFocus_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void SquareButton::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

void SquareButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ButtonLook look = squareButtonLook(flags_, isDown(), isEnabled());
    if (labelColour_) look.text = *labelColour_;
    painter.setOpacity(look.opacity);
    const QRectF box = rect();
    painter.fillRect(box, look.fill);
    if (look.border) {
        painter.setPen(QPen(*look.border, 1));
        painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    if (keyboardFocus_ && hasFocus()) {
        // A ring just inside the edge, in the colour of the label (it reads on every fill).
        painter.setPen(QPen(Palette::withOpacity(look.text, 0.55), 1));
        painter.drawRect(box.adjusted(2.5, 2.5, -2.5, -2.5));
    }
    // The label, centred as one row of symbol and title (the symbol before or after it).
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const double symbolWidth = leadingWidth();
    const QRectF symbolBox = symbolRect();
    if (busy_) {
        painter.setPen(QPen(look.text, 1.5));
        painter.drawArc(QRectF(symbolBox.x() + 1, box.center().y() - 5.5, 11, 11), 90 * 16, 270 * 16);
    } else if (!symbol_.empty()) {
        Symbol::paint(painter, symbolBox, symbol_, kSymbolPixels, look.text);
    } else if (!icon().isNull()) {
        const QSize side = iconSize();
        const QRectF place(symbolBox.x(), box.center().y() - side.height() / 2.0, side.width(), side.height());
        icon().paint(&painter, place.toAlignedRect());
    }
    double x = box.center().x() - (textWidth + symbolWidth) / 2;
    if (!symbolTrailing_) x += symbolWidth;
    painter.setPen(look.text);
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, textWidth + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace vorlane
