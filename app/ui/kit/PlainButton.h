#pragma once
// A button without chrome whose whole rectangle takes clicks: its look is the layout of child
// widgets the caller puts in it, over an optional fill.
#include <optional>

#include <QAbstractButton>
#include <QColor>

class QHBoxLayout;

namespace vorlane {

class PlainButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PlainButton(QWidget* parent = nullptr);

    // The row inside the button; children added to it ignore the mouse.
    QHBoxLayout* row() const { return row_; }
    void setFill(std::optional<QColor> fill);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    QHBoxLayout* row_ = nullptr;
    std::optional<QColor> fill_;
};

}  // namespace vorlane
