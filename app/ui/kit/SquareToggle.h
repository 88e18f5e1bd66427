#pragma once
// The square switch: a 38 x 20 px track with a 14 px square knob; lime when on. A click anywhere
// on it flips it; the knob slides for 0.12 s unless animations are off.
#include <QAbstractButton>
#include <QRectF>

class QVariantAnimation;

namespace vorlane {

// Where the knob sits: 0 is the left end (off), 1 the right end (on).
QRectF toggleKnobRect(double position);

class SquareToggle : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kWidth = 38;
    static constexpr int kHeight = 20;

    explicit SquareToggle(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {kWidth, kHeight}; }
    double knobPosition() const { return position_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void slide(bool on);

    double position_ = 0;
    QVariantAnimation* animation_ = nullptr;
};

}  // namespace vorlane
