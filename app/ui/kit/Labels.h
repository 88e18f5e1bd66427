#pragma once
// Plain-text labels of the kit: every text is shown as it is (no rich text, no mnemonics).
#include <array>
#include <string>

#include <QFont>
#include <QLabel>

#include "app/ui/kit/Palette.h"

namespace vorlane {

// A label in a font and colour; `wrap` lets it take as many lines as it needs, otherwise it
// stays on one line and is cut off with an ellipsis when narrower than its text.
QLabel* makeLabel(const std::string& text, const QFont& font, const PaletteColor& colour, bool wrap = false,
                  QWidget* parent = nullptr);

// A label that takes as many lines as its width needs. Layouts ask its height at a width many
// times per pass, and each answer lays the whole text out anew: the last few answers are kept
// for as long as the text, the font and the margins stay the same.
class WrappedLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappedLabel(QWidget* parent = nullptr);
    int heightForWidth(int width) const override;

private:
    struct Measured {
        int width = -1;
        int height = 0;
    };
    bool measuresCurrent() const;

    // What the kept heights were measured for.
    mutable QString text_;
    mutable QFont font_;
    mutable QMargins margins_;
    mutable int margin_ = 0;
    mutable int indent_ = 0;
    mutable std::array<Measured, 4> measured_{};
    mutable std::size_t next_ = 0;
};

// A one-line label that elides its end when narrower than its text. The text's width is
// measured once per text and font, not at each size query and paint.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    const QString& fullText() const { return full_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The width of the shown text in the current font.
    int textWidth() const;

    QString full_;
    mutable QString measuredText_;
    mutable QFont measuredFont_;
    mutable int textWidth_ = -1;
};

// The widget's text in `colour`, following the appearance.
void setTextColour(QWidget* widget, const PaletteColor& colour);

// A tooltip that shows `text` exactly as it is. Qt takes a tooltip for rich text whenever it
// looks like markup ("<b>x</b>", "<img src=...>"), so every tooltip that shows a name or text of
// another (a desktop entry, a page's address) goes through here: the text, escaped, in a
// paragraph of its own. Empty stays empty (no tooltip).
QString plainToolTip(const QString& text);

}  // namespace vorlane
