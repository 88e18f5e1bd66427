#include "app/ui/hub/ListRows.h"

#include <set>
#include <utility>

#include <QPainter>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/detail/Comments.h"
#include "app/ui/detail/PaneParts.h"
#include "app/ui/detail/SiteDetail.h"
#include "app/ui/detail/SiteLogos.h"
#include "app/ui/kit/ActivityStrip.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/GroupIcon.h"
#include "app/ui/kit/Marks.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/TextWidths.h"
#include "app/ui/kit/ToneColor.h"
#include "engine/model/TimezoneChoice.h"

namespace vorlane {
namespace {

constexpr int kStripBars = 30;
constexpr int kMinutesPerBar = 2;
constexpr std::size_t kZoneNamesShown = 6;
// Sites and groups have no zone of their own.
constexpr std::string_view kNoZone = "-";
constexpr double kFlashOpacity = 0.45;
constexpr double kSelectedOpacity = 0.08;
constexpr double kHoverOpacity = 0.04;
constexpr double kDimmedIcon = 0.55;
constexpr int kMarkWidth = 3;
constexpr int kMarkHeight = 22;

std::optional<Uuid> proxyInMode(AppMode mode, const std::optional<Uuid>& proxyID) {
    return mode == AppMode::proxy ? proxyID : std::nullopt;
}

// The route label of an item, with its proxy's health.
RouteLabelContent routeOf(const AppModel& model, AppMode mode, const std::optional<Uuid>& proxyID) {
    const auto routeProxy = proxyInMode(mode, proxyID);
    return routeLabelContent(model.profile(), mode, proxyID, routeProxy ? model.proxies().health(routeProxy) : std::nullopt);
}

const QFont& routeFont() {
    static const QFont font = Fonts::text(12);
    return font;
}
const QFont& zoneFont() {
    static const QFont font = Fonts::text(11);
    return font;
}

}  // namespace

ListRowContent listRowContent(const AppModel& model, const VisibleLine& line, Date now) {
    ListRowContent content;
    const ListItem& item = line.item;
    const Uuid& id = item.id();
    RouteState state;
    AppMode mode = AppMode::direct;
    std::optional<Uuid> proxyID;
    if (const AppRoute* route = item.app()) {
        const bool running = model.running().contains(id);
        state = model.protection().routeState(*route);
        mode = route->mode;
        proxyID = route->proxyID;
        content.icon = ListRowContent::Icon::app;
        content.iconSource = route->application.bundlePath;
        content.dimmed = !running;
        content.title = route->application.name;
        content.second = running ? localized("running") : localized("not running");
        if (route->timezone) {
            content.zone = TimezoneChoice::cityName(*route->timezone);
        } else {
            content.zone = localized("System");
            content.zoneIsSystem = true;
        }
    } else if (const SiteRule* site = item.site()) {
        state = model.protection().siteState(*site);
        mode = site->mode;
        proxyID = site->proxyID;
        content.icon = ListRowContent::Icon::site;
        content.iconSource = site->domain;
        content.title = siteDisplayName(site->domain);
        content.second = site->isZone() ? localized("domain zone · every app") : localized("website · every app");
        content.zone = std::string{kNoZone};
        content.zoneIsSystem = true;
    } else if (const SiteGroup* group = item.group()) {
        state = model.protection().groupState(*group);
        mode = group->mode;
        proxyID = group->proxyID;
        const auto members = model.profile().sitesOfGroup(id);
        content.icon = ListRowContent::Icon::group;
        content.groupKind = group->kind;
        content.title = group->name + " \u00B7 " + std::to_string(members.size());
        if (line.hint) {
            content.second = localized("%@ is in this group", {*line.hint});
            content.secondStyle = ListRowContent::SecondStyle::hint;
        } else if (group->kind == SiteGroup::Kind::zones) {
            for (std::size_t i = 0; i < members.size() && i < kZoneNamesShown; ++i) {
                if (i) content.second += ' ';
                content.second += siteDisplayName(members[i].domain);
            }
        } else {
            content.second = localized("group of sites · every app");
        }
        content.zone = std::string{kNoZone};
        content.zoneIsSystem = true;
    }
    content.tone = state.tone;
    if (isAlert(state.tone)) {
        content.second = state.title;
        content.secondStyle = ListRowContent::SecondStyle::alert;
    }
    content.route = routeOf(model, mode, proxyID);
    content.bars = model.history().bars(id, kStripBars, kMinutesPerBar, false, now);
    content.selected = model.list().isSelected(id);
    content.flashed = model.flashed() == id;
    return content;
}

ListColumns neededColumns(const AppModel& model, const std::vector<VisibleLine>& lines) {
    // Thousands of rules show a handful of distinct labels (one per mode and proxy) and zones:
    // each is made and measured once, never once per row.
    std::set<std::pair<AppMode, std::optional<Uuid>>> routes;
    std::set<std::optional<std::string>> zones;
    for (const auto& line : lines) {
        const ListItem& item = line.item;
        if (const AppRoute* route = item.app()) {
            routes.emplace(route->mode, proxyInMode(route->mode, route->proxyID));
            zones.insert(route->timezone);
        } else if (const SiteRule* site = item.site()) {
            routes.emplace(site->mode, proxyInMode(site->mode, site->proxyID));
        } else if (const SiteGroup* group = item.group()) {
            routes.emplace(group->mode, proxyInMode(group->mode, group->proxyID));
        }
    }
    ListColumns columns;
    for (const auto& [mode, proxyID] : routes) {
        columns.route = std::max(columns.route, routeLabelWidth(routeOf(model, mode, proxyID), routeFont()));
    }
    for (const auto& zone : zones) {
        const std::string shown = zone ? TimezoneChoice::cityName(*zone) : localized("System");
        columns.zone = std::max(columns.zone, cachedTextWidth(QString::fromStdString(shown), zoneFont()));
    }
    // One pixel over the measure: text drawn in exactly its advance may lose its last pixel.
    columns.route = std::min(columns.route + 1, ListColumns::kRouteMost);
    columns.zone = std::min(columns.zone + 1, ListColumns::kZoneMost);
    return columns;
}

ListColumns fittedColumns(const ListColumns& needed, int rowWidth, bool showZone) {
    using L = ListRowLayout;
    const int fixed = 2 * L::kPaddingX + L::kIcon + 10 + L::kStripWidth + 2 * L::kSpacing + (showZone ? L::kSpacing : 0);
    ListColumns fitted = needed;
    int over = fixed + ListColumns::kTitleLeast + fitted.route + (showZone ? fitted.zone : 0) - rowWidth;
    if (over > 0 && showZone) {
        const int give = std::min(over, fitted.zone - ListColumns::kZoneLeast);
        fitted.zone -= give;
        over -= give;
    }
    if (over > 0) fitted.route -= std::min(over, fitted.route - ListColumns::kRouteLeast);
    return fitted;
}

ListRowLayout ListRowLayout::of(const QRect& row, bool showZone, const ListColumns& columns) {
    const QRect inner = row.adjusted(kPaddingX, kPaddingY, -kPaddingX, -kPaddingY);
    ListRowLayout layout;
    int right = inner.right() + 1;
    layout.strip = QRect(right - kStripWidth, inner.center().y() - kStripHeight / 2 + 1, kStripWidth, kStripHeight);
    right -= kStripWidth + kSpacing;
    if (showZone) {
        layout.zone = QRect(right - columns.zone, inner.top(), columns.zone, inner.height());
        right -= columns.zone + kSpacing;
    }
    layout.route = QRect(right - columns.route, inner.top(), columns.route, inner.height());
    right -= columns.route + kSpacing;
    layout.icon = QRect(inner.left(), inner.top() + (inner.height() - kIcon) / 2, kIcon, kIcon);
    const int textLeft = layout.icon.right() + 1 + 10;
    const int textWidth = std::max(0, right - textLeft);
    const int titleHeight = QFontMetrics(Fonts::text(13, QFont::DemiBold)).height();
    const int secondHeight = QFontMetrics(Fonts::text(11)).height();
    const int top = inner.center().y() + 1 - (titleHeight + 2 + secondHeight) / 2;
    layout.title = QRect(textLeft, top, textWidth, titleHeight);
    layout.second = QRect(textLeft, top + titleHeight + 2, textWidth, secondHeight);
    return layout;
}

void paintListRow(QPainter& painter, const QRect& row, const ListRowContent& content, bool showZone, bool hovering,
                  const ListColumns& columns) {
    painter.save();
    if (content.flashed) {
        painter.fillRect(row, Palette::withOpacity(Palette::lime()(), kFlashOpacity));
    } else if (content.selected) {
        painter.fillRect(row, Palette::primary(kSelectedOpacity));
    } else if (hovering) {
        painter.fillRect(row, Palette::primary(kHoverOpacity));
    }
    if (content.selected) {
        painter.fillRect(QRect(row.left() - 1, row.center().y() - kMarkHeight / 2 + 1, kMarkWidth, kMarkHeight),
                         Palette::accent()());
    }
    const ListRowLayout layout = ListRowLayout::of(row, showZone, columns);

    switch (content.icon) {
        case ListRowContent::Icon::app:
            painter.setOpacity(content.dimmed ? kDimmedIcon : 1.0);
            paintAppIcon(painter, layout.icon, QString::fromStdString(content.iconSource));
            painter.setOpacity(1.0);
            break;
        case ListRowContent::Icon::site: paintSiteIcon(painter, layout.icon, SiteLogo::image(content.iconSource)); break;
        case ListRowContent::Icon::group:
            painter.setRenderHint(QPainter::Antialiasing);
            paintGroupIcon(painter, layout.icon, content.groupKind);
            break;
    }

    const QFont titleFont = Fonts::text(13, QFont::DemiBold);
    painter.setFont(titleFont);
    painter.setPen(Palette::primary());
    painter.drawText(layout.title, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(titleFont).elidedText(QString::fromStdString(content.title), Qt::ElideRight,
                                                        layout.title.width()));
    const bool alert = content.secondStyle == ListRowContent::SecondStyle::alert;
    const QFont secondFont = Fonts::text(11, alert ? QFont::Medium : QFont::Normal);
    painter.setFont(secondFont);
    painter.setPen(alert ? toneColor(content.tone)
                   : content.secondStyle == ListRowContent::SecondStyle::hint ? Palette::accent()
                                                                               : Palette::secondary());
    painter.drawText(layout.second, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(secondFont).elidedText(QString::fromStdString(content.second), Qt::ElideRight,
                                                         layout.second.width()));

    paintRouteLabel(painter, layout.route, content.route, routeFont());
    if (showZone) {
        painter.setFont(zoneFont());
        painter.setPen(content.zoneIsSystem ? Palette::tertiary() : Palette::secondary());
        painter.drawText(layout.zone, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(zoneFont()).elidedText(QString::fromStdString(content.zone), Qt::ElideRight,
                                                             layout.zone.width()));
    }
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& bar : stripGeometry(content.bars, layout.strip.width(), layout.strip.height(),
                                         ActivityStrip::kDefaultGap)) {
        painter.fillRect(bar.rect.translated(layout.strip.topLeft()), bar.colour);
    }
    painter.restore();
}

std::vector<PopupMenu::Item> listRowMenu(AppModel& model, const ListItem& item) {
    const Uuid id = item.id();
    if (const AppRoute* route = item.app()) {
        const bool running = model.running().contains(id);
        const std::string path = route->application.bundlePath;
        std::vector<PopupMenu::Item> items{{running ? localized("Show") : localized("Open"), false, [&model, id] { model.apps().open(id); }}};
        if (running) items.push_back({localized("Quit"), false, [&model, id] { model.apps().close(id); }});
        items.push_back({localized("Show in Folder"), false, [&model, path] { model.appServices().urls.reveal(path); }});
        items.push_back(noteMenuItem(model, id));
        items.push_back(PopupMenu::Item::separator());
        items.push_back(removalItem(model, model.list().menuTargets(id)));
        return items;
    }
    if (item.site()) {
        return SiteDetail::menuItems(model, id, [&model, targets = model.list().menuTargets(id)] { model.removal().requestRemoval(targets); });
    }
    return {{localized("Edit…"), false, [&model, id] { model.editingGroup.set(id); }}, noteMenuItem(model, id),
            PopupMenu::Item::separator(), removalItem(model, model.list().menuTargets(id))};
}

}  // namespace vorlane
