#pragma once
// A small tinted word: 10 px semibold text in a colour on that colour at 14%, 6 px of padding
// left and right and 3 above and below, on one line. The text is shown as it is. The same look
// with a solid fill and its own text colour makes a chip (a score, a grade).
#include <QFont>
#include <QWidget>

#include "app/ui/kit/Palette.h"

class QPainter;

namespace vorlane {

struct TagLook {
    PaletteColor text;
    PaletteColor fill;
    QFont font;
    int sidePadding = 6;  // left and right
    int endPadding = 3;   // above and below
};

// A word in `colour` on the same colour at 14%.
TagLook tintedTag(const PaletteColor& colour);
// The size of a tag of this text, padding included.
QSize tagSize(const QString& text, const TagLook& look);
// Draws the tag with its top-left corner at `at`; returns its width.
int paintTag(QPainter& painter, QPoint at, const QString& text, const TagLook& look);

class Tag : public QWidget {
    Q_OBJECT
public:
    Tag(const std::string& text, const PaletteColor& colour, QWidget* parent = nullptr);
    Tag(const std::string& text, TagLook look, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    TagLook look_;
};

}  // namespace vorlane
