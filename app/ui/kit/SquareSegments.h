#pragma once
// A row of square segments, one per option, the selected one filled. Values are QVariants
// compared for equality, so any equatable value serves. It takes the focus by Tab or a click;
// the arrow keys then pick the segment beside the selected one.
#include <string>
#include <utility>
#include <vector>

#include <QVariant>
#include <QWidget>

#include "app/ui/kit/FocusRing.h"

namespace vorlane {

class SquareSegments : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 26;
    static constexpr int kPadding = 12;
    using Option = std::pair<QVariant, std::string>;

    SquareSegments(std::vector<Option> options, QVariant selection, QWidget* parent = nullptr);

    QVariant selection() const { return selection_; }
    void setSelection(QVariant value);
    // The segments' rectangles, left to right.
    std::vector<QRect> segmentRects() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // A click on a segment, also on the selected one; the selection is already set.
    void picked(const QVariant& value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Left and right pick the segment beside the selected one.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void pick(std::size_t index);

    std::vector<Option> options_;
    QVariant selection_;
};

}  // namespace vorlane
