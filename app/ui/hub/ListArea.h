#pragma once
// The list area of the overview page: the column headings, "Nothing found" when the search
// matched nothing, and the list. Its width decides the time-zone column: shown from 600 px.
#include <vector>

#include <QWidget>

#include "app/model/ListItem.h"
#include "app/ui/hub/ListRows.h"

class QLabel;

namespace vorlane {

class AppModel;
class OverviewList;

class ListArea : public QWidget {
    Q_OBJECT
public:
    static constexpr int kZoneColumnWidth = 600;
    static bool showsZoneAt(int width) { return width >= kZoneColumnWidth; }

    explicit ListArea(AppModel& model, QWidget* parent = nullptr);

    void setLines(std::vector<VisibleLine> lines);
    bool showZone() const;
    OverviewList* list() const { return list_; }
    // The widths the route and zone columns have now.
    ListColumns columns() const;
    QLabel* nothingFound() const { return nothingFound_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitColumns();

    AppModel& model_;
    ListColumns neededColumns_;
    class Headings;
    Headings* headings_ = nullptr;
    QLabel* nothingFound_ = nullptr;
    OverviewList* list_ = nullptr;
};

}  // namespace vorlane
