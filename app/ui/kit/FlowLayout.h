#pragma once
// A layout that places its items left to right and wraps onto further lines when the width runs
// out. Lines are left-aligned and items hang from the top of their line.
#include <optional>
#include <vector>

#include <QLayout>
#include <QPointF>
#include <QSizeF>

namespace vorlane {

struct FlowLayoutPlan {
    QSizeF size;                   // what the items need
    std::vector<QPointF> origins;  // each item's top-left corner, relative to the top-left
};

// Where items of these ideal sizes go within a width (absent: unbounded). The first item of a
// line always stays on it, however wide; the reported width never exceeds the limit.
FlowLayoutPlan flowPlan(const std::vector<QSizeF>& sizes, std::optional<double> width, double spacing = 6,
                  double lineSpacing = 4);

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, double spacing = 6, double lineSpacing = 4);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSizeF> idealSizes() const;

    std::vector<QLayoutItem*> items_;
    double spacing_;
    double lineSpacing_;
};

}  // namespace vorlane
