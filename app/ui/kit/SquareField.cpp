#include "app/ui/kit/SquareField.h"

#include <QPainter>

#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Palette.h"

namespace vorlane {

SquareField::SquareField(const std::string& prompt, bool mono, std::function<void()> onSubmit, QWidget* parent)
    : QLineEdit(parent) {
    setFrame(false);
    setFont(mono ? Fonts::mono(12) : Fonts::text(12));
    setPlaceholderText(QString::fromStdString(prompt));
    setTextMargins(kPadding - 2, 0, kPadding - 2, 0);
    setFixedHeight(kHeight);
    setMinimumWidth(60);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Appearance::setColours(*this, {{QPalette::Base, QColor(Qt::transparent)},
                                   {QPalette::Text, Palette::primary()},
                                   {QPalette::PlaceholderText, Palette::tertiary()},
                                   {QPalette::Highlight, Palette::withOpacity(Palette::accent(), 0.35)},
                                   {QPalette::HighlightedText, Palette::primary()}});
    if (onSubmit) connect(this, &QLineEdit::returnPressed, this, [submit = std::move(onSubmit)] { submit(); });
}

void SquareField::setValue(const std::string& value) { setText(QString::fromStdString(value)); }

void SquareField::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        const QRectF box = rect();
        painter.fillRect(box, Palette::cardBackground()());
        painter.setPen(QPen(Palette::primary(0.15)(), 1));
        painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    QLineEdit::paintEvent(event);
}

}  // namespace vorlane
