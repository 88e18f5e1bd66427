#pragma once
// The square button of the app: a 32 px high rectangle with the label in 12 px medium, in one of
// four looks (prominent lime, white "on colour", selected, borderless) that the caller combines.
#include <optional>
#include <string>

#include <QAbstractButton>
#include <QColor>
#include <QRectF>

#include "app/ui/kit/Palette.h"

namespace vorlane {

struct ButtonFlags {
    bool prominent = false;
    bool onColor = false;
    bool selected = false;
    bool borderless = false;
};

// What a square button looks like in one state, in the appearance in force.
struct ButtonLook {
    QColor text;
    QColor fill;
    std::optional<QColor> border;  // a 1 px line inside the edge; absent: none drawn
    double opacity = 1.0;          // of the whole button
};

ButtonLook squareButtonLook(const ButtonFlags& flags, bool pressed, bool enabled);

class SquareButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;
    static constexpr int kPadding = 14;

    explicit SquareButton(const std::string& title, ButtonFlags flags = {}, QWidget* parent = nullptr);

    // A symbol before the title (a name of the symbol map). Without one, the button's icon (at
    // its icon size) takes that place when set.
    void setSymbol(std::string symbol);
    // The symbol after the title instead of before it (a picker's chevron).
    void setSymbolTrailing(bool trailing);
    void setFlags(ButtonFlags flags);
    ButtonFlags flags() const { return flags_; }
    // Widen with the layout instead of hugging the label.
    void setStretch(bool stretch);
    // The label in this colour instead of the look's (a destructive action in red).
    void setLabelColour(std::optional<PaletteColor> colour);
    // A small spinner in place of the symbol (the "Please wait…" look).
    void setBusy(bool busy);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Where the symbol (or spinner, or icon) is drawn; empty without one.
    QRectF symbolRect() const;

    // Whether the focus came from the keyboard (Tab, a stage that moved on): the button then
    // shows a ring; a click's focus shows none.
    bool keyboardFocus() const { return keyboardFocus_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // The width of the symbol, spinner or icon before the title, with its gap.
    double leadingWidth() const;

    ButtonFlags flags_;
    bool keyboardFocus_ = false;
    std::string symbol_;
    bool symbolTrailing_ = false;
    bool busy_ = false;
    std::optional<PaletteColor> labelColour_;
};

}  // namespace vorlane
