#pragma once
// Surfaces of the kit: the card (card background under a faint 1 px border, square corners, no
// margin) and the page background.
#include <QWidget>

class QPainter;
class QVBoxLayout;

namespace vorlane {

class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);
    // The card's column: no margins, no spacing.
    QVBoxLayout* body() const { return body_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    QWidget* border_ = nullptr;  // drawn over the content
    QVBoxLayout* body_ = nullptr;
};

// A widget whose background is the window background of the palette.
class PageBackground : public QWidget {
    Q_OBJECT
public:
    explicit PageBackground(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A full-width 1 px line in primary 8% (the divider between rows of a card).
class RowDivider : public QWidget {
    Q_OBJECT
public:
    // `inset`: how far in from the leading edge the line starts.
    explicit RowDivider(int inset = 0, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int inset_;
};

// A 1 px outline along the inside of `box`, as a pen of that colour draws it.
void paintHairlineBox(QPainter& painter, const QRect& box, const QColor& colour);

}  // namespace vorlane
