#pragma once
// A scrolling list of equal-height rows painted by the caller: cheap for hundreds of rows. A
// click on a row reports its index.
#include <functional>

#include <QAbstractScrollArea>

namespace vorlane {

class PaintedList : public QAbstractScrollArea {
    Q_OBJECT
public:
    using PaintRow = std::function<void(QPainter&, const QRect&, int index)>;

    PaintedList(int rowHeight, PaintRow paint, QWidget* parent = nullptr);

    void setCount(int count);
    int count() const { return count_; }
    int rowHeight() const { return rowHeight_; }
    // The row under a point of the viewport, or -1.
    int rowAt(const QPoint& point) const;
    // The rectangle of a row in viewport coordinates (as scrolled now).
    QRect rowRect(int index) const;

signals:
    void clicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateRange();

    int rowHeight_;
    PaintRow paint_;
    int count_ = 0;
};

}  // namespace vorlane
