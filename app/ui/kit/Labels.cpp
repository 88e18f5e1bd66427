#include "app/ui/kit/Labels.h"

#include <QPainter>
#include <QTextDocument>

#include "app/ui/kit/Appearance.h"

namespace vorlane {

void setTextColour(QWidget* widget, const PaletteColor& colour) {
    Appearance::follow(*widget, "text", [colour](QWidget& shown) {
        QPalette colours = shown.palette();
        colours.setColor(QPalette::WindowText, colour);
        colours.setColor(QPalette::Text, colour);
        shown.setPalette(colours);
    });
}

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

QLabel* makeLabel(const std::string& text, const QFont& font, const PaletteColor& colour, bool wrap, QWidget* parent) {
    QLabel* label = wrap ? static_cast<QLabel*>(new WrappedLabel(parent)) : new ElidedLabel(QString::fromStdString(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromStdString(text));
    label->setFont(font);
    setTextColour(label, colour);
    if (wrap) {
        label->setWordWrap(true);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        policy.setHeightForWidth(true);  // as word wrap asks; the layouts pass the width down
        label->setSizePolicy(policy);
    }
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

WrappedLabel::WrappedLabel(QWidget* parent) : QLabel(parent) {}

bool WrappedLabel::measuresCurrent() const {
    return text_ == text() && font_ == font() && margins_ == contentsMargins() && margin_ == margin() &&
           indent_ == indent();
}

int WrappedLabel::heightForWidth(int width) const {
    if (!measuresCurrent()) {
        text_ = text();
        font_ = font();
        margins_ = contentsMargins();
        margin_ = margin();
        indent_ = indent();
        measured_.fill({});
    }
    for (const auto& kept : measured_) {
        if (kept.width == width) return kept.height;
    }
    const int height = QLabel::heightForWidth(width);
    measured_[next_] = {width, height};
    next_ = (next_ + 1) % measured_.size();
    return height;
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int ElidedLabel::textWidth() const {
    if (textWidth_ < 0 || measuredText_ != text() || measuredFont_ != font()) {
        measuredText_ = text();
        measuredFont_ = font();
        textWidth_ = fontMetrics().horizontalAdvance(measuredText_);
    }
    return textWidth_;
}

// The contents margins are room around the text, as in any label.
QSize ElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return QSize(textWidth() + 1, fontMetrics().height()).grownBy(margins);
}

QSize ElidedLabel::minimumSizeHint() const {
    const int shortest = fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3;
    return QSize(std::min(textWidth() + 1, shortest), fontMetrics().height()).grownBy(contentsMargins());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    // Only a text wider than the label is measured again to find where to cut it.
    const QRect box = contentsRect();
    const QString shown = textWidth() < box.width() ? text() : fontMetrics().elidedText(text(), Qt::ElideRight, box.width());
    painter.drawText(box, static_cast<int>(alignment() | Qt::AlignVCenter), shown);
}

}  // namespace vorlane
