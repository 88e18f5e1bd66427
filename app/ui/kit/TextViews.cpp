#include "app/ui/kit/TextViews.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Symbol.h"
#include "app/ui/kit/ToneColor.h"

namespace vorlane {

Lead::Lead(const std::string& text, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        auto* label = makeLabel(line, Fonts::text(12), Palette::secondary(), true, this);
        // An empty line still takes one line's height.
        label->setMinimumHeight(label->fontMetrics().height());
        column->addWidget(label);
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

namespace {
PaletteColor noticeColour(Notice::Kind kind) {
    return kind == Notice::Kind::info ? Palette::accent() : Palette::amber();
}
}  // namespace

Notice::Notice(Kind kind, const std::string& text, QWidget* parent) : QWidget(parent), kind_(kind) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    auto* symbol = new QLabel(Symbol::glyph(kind == Kind::info ? "info.circle.fill" : "exclamationmark.triangle.fill"));
    symbol->setFont(Fonts::symbol(14));
    symbol->setTextFormat(Qt::PlainText);
    setTextColour(symbol, noticeColour(kind));
    symbol->setAlignment(Qt::AlignTop);
    row->addWidget(symbol, 0, Qt::AlignTop);
    row->addWidget(makeLabel(text, Fonts::text(12), Palette::primary(), true), 1, Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

void Notice::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor colour = noticeColour(kind_);
    painter.fillRect(rect(), Palette::withOpacity(colour, 0.10));
    paintHairlineBox(painter, rect(), Palette::withOpacity(colour, 0.35));
}

namespace {
constexpr int kPillSpacing = 4;
constexpr int kPillSymbol = 11;
}  // namespace

Pill::Pill(const std::string& text, std::optional<std::string> symbol, Tone tone, QWidget* parent)
    : QWidget(parent), text_(QString::fromStdString(text)), symbol_(std::move(symbol)), tone_(tone) {
    setFont(Fonts::text(11, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Pill::sizeHint() const {
    const int symbolWidth = symbol_ ? kPillSymbol + kPillSpacing : 0;
    return {fontMetrics().horizontalAdvance(text_) + symbolWidth + 14, fontMetrics().height() + 6};
}

void Pill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor content = tone_ == Tone::neutral ? Palette::secondary() : toneColor(tone_);
    const QColor fill = tone_ == Tone::neutral ? Palette::primary(0.10) : Palette::withOpacity(toneColor(tone_), 0.10);
    QPainterPath capsule;
    const QRectF box = rect();
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(capsule, fill);
    double x = 7;
    if (symbol_) {
        Symbol::paint(painter, QRectF(x, 0, kPillSymbol, box.height()), *symbol_, kPillSymbol, content);
        x += kPillSymbol + kPillSpacing;
    }
    painter.setPen(content);
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, box.width() - x, box.height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
}

}  // namespace vorlane
