#pragma once
// The rows of the overview list (an app, a site on its own, a site group): what each shows,
// how it is drawn into its rectangle, and its context menu. Rows are painted, not widgets, so
// a list of thousands of rules builds nothing for the rows out of view.
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QRect>

#include "app/model/ListItem.h"
#include "app/model/ModelTypes.h"
#include "app/model/history/TimelineBar.h"
#include "app/ui/kit/PopupMenu.h"
#include "app/ui/kit/RouteLabel.h"
#include "engine/support/Date.h"

class QPainter;

namespace vorlane {

class AppModel;

struct ListRowContent {
    enum class Icon { app, site, group };
    enum class SecondStyle { alert, plain, hint };
    Icon icon = Icon::app;
    std::string iconSource;  // the app's bundle path, or the site's domain
    SiteGroup::Kind groupKind = SiteGroup::Kind::sites;
    bool dimmed = false;     // an app that is not running
    std::string title;
    std::string second;
    SecondStyle secondStyle = SecondStyle::plain;
    Tone tone = Tone::neutral;  // of the state (the colour of an alert line)
    RouteLabelContent route;
    std::string zone;
    bool zoneIsSystem = false;  // "System" or "-": drawn tertiary
    std::vector<TimelineBar> bars;
    bool selected = false;
    bool flashed = false;
    friend bool operator==(const ListRowContent&, const ListRowContent&) = default;
};

// What the row of a visible line shows now.
ListRowContent listRowContent(const AppModel& model, const VisibleLine& line, Date now);

// The widths of the route and time-zone columns: what their widest content needs (a proxy's
// name with its latency, a mode's title, a city), at least the least widths and at most the
// most, and never so wide that the identity column keeps less than kTitleLeast.
struct ListColumns {
    static constexpr int kRouteLeast = 132;
    static constexpr int kRouteMost = 240;
    static constexpr int kZoneLeast = 64;
    static constexpr int kZoneMost = 150;
    // The app column gives way down to this before a route's name is cut: a proxy's name is
    // what tells two routes apart, an app's name stays readable with its icon beside it.
    static constexpr int kTitleLeast = 140;
    int route = kRouteLeast;
    int zone = kZoneLeast;
    friend bool operator==(const ListColumns&, const ListColumns&) = default;
};

// The widths the lines' contents ask for (within the least and most widths).
ListColumns neededColumns(const AppModel& model, const std::vector<VisibleLine>& lines);
// `needed` narrowed, the zone column first, so that a row `rowWidth` wide keeps kTitleLeast for
// the identity column.
ListColumns fittedColumns(const ListColumns& needed, int rowWidth, bool showZone);

// The row's geometry: 12 px apart, the route label and the zone column (only when shown) as
// wide as `ListColumns` says, the activity strip 92 x 18; the identity column takes the rest.
struct ListRowLayout {
    static constexpr int kPaddingX = 12;
    static constexpr int kPaddingY = 11;
    static constexpr int kSpacing = 12;
    static constexpr int kIcon = 28;
    static constexpr int kRouteWidth = ListColumns::kRouteLeast;
    static constexpr int kZoneWidth = ListColumns::kZoneLeast;
    static constexpr int kStripWidth = 92;
    static constexpr int kStripHeight = 18;
    static constexpr int kHeight = kIcon + 2 * kPaddingY;

    QRect icon, title, second, route, zone, strip;
    static ListRowLayout of(const QRect& row, bool showZone, const ListColumns& columns = {});
};

// Draws a row into `row` (its whole padded rectangle); `hovering` adds the hover tint.
void paintListRow(QPainter& painter, const QRect& row, const ListRowContent& content, bool showZone, bool hovering,
                  const ListColumns& columns = {});

// The context menu of a row: "Show"/"Open", "Quit", "Show in Folder" for apps, "Edit…" for
// groups, the comment entry, and "Remove from Vorlane" acting on `AppModel::menuTargets`.
std::vector<PopupMenu::Item> listRowMenu(AppModel& model, const ListItem& item);

}  // namespace vorlane
