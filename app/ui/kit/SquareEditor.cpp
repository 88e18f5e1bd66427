#include "app/ui/kit/SquareEditor.h"

#include <QKeyEvent>
#include <QPainter>

#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Palette.h"

namespace vorlane {

SquareEditor::SquareEditor(std::string placeholder, bool mono, int height, QWidget* parent)
    : QPlainTextEdit(parent), placeholder_(QString::fromStdString(placeholder)) {
    setFrameShape(QFrame::NoFrame);
    setFont(mono ? Fonts::mono(12) : Fonts::text(12));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFixedHeight(height);
    setViewportMargins(5, 6, 5, 6);
    setTabChangesFocus(true);
    Appearance::setColours(*this, {{QPalette::Base, Palette::cardBackground()},
                                   {QPalette::Window, Palette::cardBackground()},
                                   {QPalette::Text, Palette::primary()},
                                   {QPalette::Highlight, Palette::withOpacity(Palette::accent(), 0.35)},
                                   {QPalette::HighlightedText, Palette::primary()}});
    setBackgroundVisible(false);
    setAutoFillBackground(true);
    document()->setDocumentMargin(0);
}

void SquareEditor::setValue(const std::string& text) { setPlainText(QString::fromStdString(text)); }

void SquareEditor::setPlaceholder(const std::string& placeholder) {
    placeholder_ = QString::fromStdString(placeholder);
    viewport()->update();
}

void SquareEditor::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & Qt::ControlModifier)) {
        emit submitted();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool SquareEditor::event(QEvent* event) {
    const bool handled = QPlainTextEdit::event(event);
    if (event->type() == QEvent::Paint) {
        QPainter painter(this);
        paintHairlineBox(painter, rect(), Palette::primary(0.15));
    }
    return handled;
}

void SquareEditor::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    QPainter painter(viewport());
    if (document()->isEmpty() && !placeholder_.isEmpty()) {
        painter.setPen(Palette::tertiary());
        painter.setFont(font());
        // The placeholder sits 10 px in from the box's left edge; the viewport is 5 px in.
        painter.drawText(viewport()->rect().adjusted(5, 0, -5, 0), Qt::AlignLeft | Qt::AlignTop, placeholder_);
    }
}

}  // namespace vorlane
