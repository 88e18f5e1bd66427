#pragma once
// A grid of as many equal columns as fit, each at least a given width (no maximum), filled left
// to right and then row by row. Items take their column's width and their own height for it;
// each row is as high as its tallest item, and items hang from the top of their row.
#include <vector>

#include <QLayout>

namespace vorlane {

// How many columns of at least `minimum` px, `spacing` apart, fit in `width` (at least one).
int columnsFor(int width, int minimum, int spacing);

class ColumnsLayout : public QLayout {
public:
    ColumnsLayout(int minimumColumn, int spacing, QWidget* parent = nullptr);
    ~ColumnsLayout() override;

    // The columns at the width last laid out.
    int columns() const { return columns_; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Each item's rectangle at this width, relative to the top-left.
    std::vector<QRect> plan(int width) const;

    std::vector<QLayoutItem*> items_;
    int minimumColumn_;
    int spacing_;
    int columns_ = 1;
};

}  // namespace vorlane
