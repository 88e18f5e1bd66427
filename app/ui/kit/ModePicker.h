#pragma once
// A compact segmented control over the four route modes with a sliding highlight. It reports a
// click, or the left and right keys once it has the focus, and changes nothing itself: the caller
// sets the selection.
#include <functional>

#include <QWidget>

#include "engine/model/AppMode.h"

class QVariantAnimation;

namespace vorlane {

class ModePicker : public QWidget {
    Q_OBJECT
public:
    ModePicker(AppMode selection, bool compact, std::function<void(AppMode)> onSelect, QWidget* parent = nullptr);

    void setSelection(AppMode mode);
    AppMode selection() const { return selection_; }
    // The options' rectangles in the order proxy, blocked, direct, bypass.
    std::vector<QRect> optionRects() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    int optionWidth(AppMode mode) const;

    AppMode selection_;
    bool compact_;
    std::function<void(AppMode)> onSelect_;
    QRectF highlight_;
    QVariantAnimation* animation_ = nullptr;
};

}  // namespace vorlane
