#pragma once
// A layout that lines its items up left to right and starts a new row when the next item no
// longer fits. One spacing separates neighbours in a row, and consecutive rows too unless a row
// spacing of its own is given; items keep their
// ideal size (an item wider than the width gets a row of its own and reaches past the edge) and
// hang from the top of their row. Nothing is cached: rows are worked out for every query.
#include <limits>
#include <optional>
#include <vector>

#include <QLayout>
#include <QSizeF>

namespace vorlane {

struct FlowRowLine {
    std::vector<int> items;  // positions of the row's items, ascending
    double width = 0;        // the items' widths plus the gaps between them
    double height = 0;       // of the tallest item
};

// The rows of items of these ideal sizes within `maxWidth`; an item that makes a row exactly
// `maxWidth` wide stays on it.
std::vector<FlowRowLine> flowRows(const std::vector<QSizeF>& sizes, double maxWidth, double spacing);

// The size the rows take: the proposed width when there is one (else the widest row, or 0), and
// the rows' heights with the gaps between them (`rowSpacing`, absent: `spacing`).
QSizeF flowRowsSize(const std::vector<QSizeF>& sizes, double proposedWidth, double spacing,
                    std::optional<double> rowSpacing = std::nullopt);
inline constexpr double kNoProposedWidth = std::numeric_limits<double>::infinity();

class FlowRow : public QLayout {
public:
    explicit FlowRow(QWidget* parent = nullptr, double spacing = 6, std::optional<double> rowSpacing = std::nullopt);
    ~FlowRow() override;

    double rowSpacing() const { return rowSpacing_; }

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
    double rowSpacing_;
};

}  // namespace vorlane
