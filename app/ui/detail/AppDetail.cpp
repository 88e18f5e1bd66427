#include "app/ui/detail/AppDetail.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/detail/ChoiceLists.h"
#include "app/ui/detail/Comments.h"
#include "app/ui/detail/DetailSection.h"
#include "app/ui/detail/ExpandCard.h"
#include "app/ui/journal/DayTimeline.h"
#include "app/ui/journal/RouteJournal.h"
#include "app/ui/detail/LanguageCard.h"
#include "app/ui/detail/PaneHeader.h"
#include "app/ui/detail/SiteDetail.h"
#include "app/ui/detail/TimezonePicker.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Marks.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SymbolMark.h"
#include "app/ui/kit/TextViews.h"
#include "engine/model/TimezoneChoice.h"
#include "platform/Clock.h"

namespace vorlane {
namespace {

// The relaunch card's box: amber at 10% under a 1 px amber 35% border.
class AmberBox : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor amber = Palette::amber()();
        painter.fillRect(rect(), Palette::withOpacity(amber, 0.10));
        paintHairlineBox(painter, rect(), Palette::withOpacity(amber, 0.35));
    }
};

}  // namespace

AppDetail::AppDetail(AppModel& model, const Uuid& id, QWidget* parent) : DetailPane(model, parent), id_(id) {
    connect(&model, &AppModel::launchingChanged, this, &DetailPane::scheduleRefresh);
    refresh();
}

std::string AppDetail::signature() const {
    const auto route = model_.list().route(id_);
    if (!route) return {};
    const RouteState state = model_.protection().routeState(*route);
    const auto other = model_.list().otherCopy(*route);
    return json::encode(*route).dump() + std::to_string(static_cast<int>(state.tone)) + state.title +
           state.detail.value_or("") + state.needsRelaunch.value_or("") +
           (model_.running().contains(id_) ? "R" : "-") + (model_.apps().isLaunching(id_) ? "B" : "-") +
           (other ? other->application.bundlePath : "") + model_.options().exitZone(*route).value_or("") +
           commonSignature(model_, id_);
}

std::vector<PopupMenu::Item> AppDetail::menuItems() const {
    const auto route = model_.list().route(id_);
    if (!route) return {};
    AppModel& model = model_;
    const Uuid id = id_;
    const bool protectedBrowser = route->browser.has_value();
    const std::string path = route->application.bundlePath;
    return {
        {localized("Browser: gateway and WebRTC protection"), protectedBrowser,
         [&model, id, protectedBrowser] { model.options().setBrowserProtection(!protectedBrowser, id); }},
        {localized("Show in Folder"), false, [&model, path] { model.appServices().urls.reveal(path); }},
        noteMenuItem(model, id),
        PopupMenu::Item::separator(),
        removalItem(model, {id}),
    };
}

void AppDetail::setZoneOpen(bool open) {
    zoneOpen_ = open;
    if (zoneCard_) zoneCard_->setOpen(open);
    // The column's height changes with the card.
    if (auto* content = widget()) {
        content->layout()->invalidate();
        content->layout()->activate();
        content->setMinimumHeight(std::max(content->layout()->totalMinimumSize().height(),
                                           content->layout()->totalHeightForWidth(kWidth)));
    }
    if (open) revealLater(zoneCard_);
}

void AppDetail::revealLater(QWidget* card) {
    // Once the column has its new height: the opened card's list, not only its header, in view
    // (its top first when it is taller than the pane).
    QTimer::singleShot(0, this, [this, shown = QPointer<QWidget>(card)] {
        if (shown && widget() && widget()->isAncestorOf(shown)) ensureWidgetVisible(shown, 0, 0);
    });
}

QWidget* AppDetail::actionRow(const AppRoute& route, bool running, bool busy) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (busy) {
        auto* wait = new SquareButton(localized("Please wait…"));
        wait->setObjectName("wait");
        wait->setBusy(true);
        wait->setEnabled(false);
        wait->setStretch(true);
        layout->addWidget(wait);
        return row;
    }
    AppModel& model = model_;
    const Uuid id = route.id;
    auto* open = new SquareButton(running ? localized("Show") : localized("Open"), {true});
    open->setObjectName("open");
    open->setSymbol(running ? "macwindow" : "play.fill");
    open->setStretch(true);
    connect(open, &QAbstractButton::clicked, open, [&model, id] { model.apps().open(id); });
    auto* quit = new SquareButton(localized("Quit"));
    quit->setObjectName("quit");
    quit->setSymbol("xmark");
    quit->setStretch(true);
    quit->setEnabled(running);
    connect(quit, &QAbstractButton::clicked, quit, [&model, id] { model.apps().close(id); });
    layout->addWidget(open, 1);
    layout->addWidget(quit, 1);
    return row;
}

QWidget* AppDetail::relaunchCard(const std::string& reason) {
    auto* box = new AmberBox;
    box->setObjectName("relaunchCard");
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(new SymbolMark("arrow.clockwise", 12, Palette::primary()), 0, Qt::AlignTop);
    line->addWidget(makeLabel(reason, Fonts::text(12), Palette::primary(), true), 1);
    column->addLayout(line);
    auto* relaunch = new QPushButton(QString::fromStdString(localized("Relaunch through Vorlane")));
    relaunch->setObjectName("relaunch");
    AppModel& model = model_;
    const Uuid id = id_;
    connect(relaunch, &QAbstractButton::clicked, relaunch, [&model, id] { model.apps().open(id); });
    column->addWidget(relaunch, 0, Qt::AlignLeft);
    return box;
}

void AppDetail::build(QVBoxLayout* column) {
    zoneCard_ = nullptr;
    zonePicker_ = nullptr;
    languageCard_ = nullptr;
    const auto found = model_.list().route(id_);
    if (!found) return;
    const AppRoute route = *found;
    AppModel& model = model_;
    const Uuid id = id_;
    const RouteState state = model.protection().routeState(route);
    const bool running = model.running().contains(id);
    const bool busy = model.apps().isLaunching(id);

    // Header: identity row and action row.
    auto* header = new QWidget;
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(12);
    auto* nameLine = new QWidget;
    auto* nameRow = new QHBoxLayout(nameLine);
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(6);
    nameRow->addWidget(paneName(route.application.name), 1);
    if (route.browser) {
        auto* pill = new Pill(localized("browser"), std::string("globe.desk"));
        pill->setObjectName("browserPill");
        nameRow->addWidget(pill, 0, Qt::AlignTop);
    }
    auto* identity = new PaneHeader(new AppIcon(route.application.bundlePath, 44), nameLine, state,
                                    [this] { return menuItems(); });
    if (isAlert(state.tone) && state.detail) {
        identity->column()->addWidget(makeLabel(*state.detail, Fonts::text(11), Palette::secondary(), true));
    }
    headerColumn->addWidget(identity);
    headerColumn->addWidget(actionRow(route, running, busy));
    column->addWidget(header);

    if (state.needsRelaunch) column->addWidget(relaunchCard(*state.needsRelaunch));
    if (const auto other = model.list().otherCopy(route)) {
        column->addWidget(new Notice(Notice::Kind::warning,
                                     localized("Another copy of this app is in the list: %@. Each copy follows its own route; check you open the one you mean.",
                                               {other->application.bundlePath})));
    }
    if (auto* note = noteText(model, id)) column->addWidget(note);
    column->addWidget(new DetailSection(localized("Route"), routeChoices(model, id, route.mode)));
    if (route.mode == AppMode::proxy) {
        column->addWidget(new DetailSection(localized("Proxy"), proxyChoices(model, id, route.proxyID)));
    }

    // Time zone.
    const Date now = platform::SystemClock::shared().now();
    zonePicker_ = new TimezonePicker(
        {route.timezone, route.timezoneFollowsExit, model.options().exitZone(route)}, true,
        [this, &model, id] {
            setZoneOpen(false);
            model.options().followExitZone(id);
        },
        [this, &model, id](const std::optional<std::string>& zone) {
            setZoneOpen(false);
            model.options().setTimezone(zone, id);
        });
    const std::string zoneTitle = route.timezone ? TimezoneChoice::cityName(*route.timezone) : localized("System default");
    const std::optional<std::string> zoneNote =
        route.timezoneFollowsExit ? std::optional<std::string>(localized("from the proxy")) : std::nullopt;
    const std::string zoneValue = TimezoneChoice::offsetLabel(route.timezone.value_or(systemZone()), now);
    zoneCard_ = new ExpandCard(zoneOpen_, "clock", zoneTitle, zoneNote, zoneValue, zonePicker_);
    zoneCard_->setObjectName("zoneCard");
    connect(zoneCard_, &ExpandCard::toggled, this, [this](bool open) { setZoneOpen(open); });
    column->addWidget(new DetailSection(localized("Time zone"), zoneCard_));

    // Language.
    languageCard_ = new LanguageCard(model, route, languageOpen_, languageQuery_);
    connect(languageCard_, &LanguageCard::openChanged, this, [this](bool open) {
        languageOpen_ = open;
        if (open && languageCard_) revealLater(languageCard_);
    });
    connect(languageCard_, &LanguageCard::queryChanged, this, [this](const std::string& query) { languageQuery_ = query; });
    column->addWidget(new DetailSection(localized("Language"), languageCard_));

    column->addWidget(new DetailSection(localized("Last 24 hours"), new DayTimeline(model, id, route.mode, false)));
    column->addWidget(new DetailSection(localized("Log"), new RouteJournal(model, id)));
}

}  // namespace vorlane
