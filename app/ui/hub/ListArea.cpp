#include "app/ui/hub/ListArea.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/services/Texts.h"
#include "app/ui/hub/ListRows.h"
#include "app/ui/hub/OverviewList.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"

namespace vorlane {

// "APP", "ROUTE", "TIME ZONE" (with the zone column) and "HOUR", over the rows' columns.
class ListArea::Headings : public QWidget {
public:
    static constexpr int kInset = 32;
    static constexpr int kBelow = 6;

    explicit Headings(QWidget* parent) : QWidget(parent) {
        setFont(Fonts::mono(9, QFont::DemiBold));
        setFixedHeight(QFontMetrics(font()).height() + kBelow);
    }
    void setShowZone(bool show) {
        if (show == showZone_) return;
        showZone_ = show;
        update();
    }
    void setColumns(const ListColumns& columns) {
        if (columns == columns_) return;
        columns_ = columns;
        update();
    }
    bool showZone() const { return showZone_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(Palette::tertiary());
        const int textHeight = height() - kBelow;
        int right = width() - kInset;
        auto heading = [&](const std::string& title, int columnWidth) {
            painter.drawText(QRect(right - columnWidth, 0, columnWidth, textHeight), Qt::AlignLeft | Qt::AlignVCenter,
                             QString::fromStdString(title));
            right -= columnWidth + ListRowLayout::kSpacing;
        };
        heading(localized("HOUR"), ListRowLayout::kStripWidth);
        if (showZone_) heading(localized("TIME ZONE"), columns_.zone);
        heading(localized("ROUTE"), columns_.route);
        painter.drawText(QRect(kInset, 0, std::max(0, right - kInset), textHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(localized("APP")));
    }

private:
    bool showZone_ = false;
    ListColumns columns_;
};

ListArea::ListArea(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("listArea");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    headings_ = new Headings(this);
    column->addWidget(headings_);
    nothingFound_ = makeLabel(localized("Nothing found"), Fonts::text(12), Palette::secondary(), false, this);
    nothingFound_->setObjectName("nothingFound");
    nothingFound_->setContentsMargins(32, 12, 32, 0);
    nothingFound_->hide();
    column->addWidget(nothingFound_);
    list_ = new OverviewList(model, this);
    column->addWidget(list_, 1);
}

void ListArea::setLines(std::vector<VisibleLine> lines) {
    nothingFound_->setVisible(lines.empty());
    neededColumns_ = neededColumns(model_, lines);
    list_->setLines(std::move(lines));
    fitColumns();
}

void ListArea::fitColumns() {
    const ListColumns columns = fittedColumns(neededColumns_, list_->viewport()->width() - 2 * OverviewList::kSidePadding,
                                              headings_->showZone());
    headings_->setColumns(columns);
    list_->setColumns(columns);
}

bool ListArea::showZone() const { return headings_->showZone(); }

ListColumns ListArea::columns() const { return list_->columns(); }

void ListArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool show = showsZoneAt(width());
    headings_->setShowZone(show);
    list_->setShowZone(show);
    fitColumns();
}

}  // namespace vorlane
