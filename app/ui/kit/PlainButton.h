#pragma once
// A button without chrome whose whole rectangle takes clicks: its look is the layout of child
// widgets the caller puts in it, over an optional fill.
#include <optional>

#include <QAbstractButton>

#include "app/ui/kit/Palette.h"

class QHBoxLayout;

namespace vorlane {

class PlainButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PlainButton(QWidget* parent = nullptr);

    // The row inside the button; children added to it ignore the mouse.
    QHBoxLayout* row() const { return row_; }
    void setFill(std::optional<PaletteColor> fill);
    // Sizes come from the row, height for width included (QWidget's own rules for a widget
    // with a layout).
    QSize sizeHint() const override { return QWidget::sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    QHBoxLayout* row_ = nullptr;
    std::optional<PaletteColor> fill_;
};

}  // namespace vorlane
