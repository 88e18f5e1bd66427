#include "app/ui/proxies/ProxyPanel.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/detail/DetailSection.h"
#include "app/ui/kit/FocusRing.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/KeptPlace.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Marks.h"
#include "app/ui/kit/PageScroll.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/Symbol.h"
#include "app/ui/kit/SymbolMark.h"
#include "app/ui/kit/TextViews.h"
#include "app/ui/proxies/ExitBlocks.h"
#include "app/ui/proxies/ProxyFacts.h"
#include "app/ui/proxies/ProxyMarks.h"

namespace vorlane {
namespace {

constexpr double kStaleReportOpacity = 0.5;

// The actions menu's button: the "ellipsis.circle" symbol, 15 px, secondary.
class MenuButton : public QAbstractButton {
public:
    explicit MenuButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setObjectName("proxyActions");
        setFixedSize(22, 22);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("…"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        Symbol::paint(painter, rect(), "ellipsis.circle", 15, Palette::secondary());
        if (FocusRing::shown(*this)) FocusRing::paint(painter, rect());
    }
    void focusInEvent(QFocusEvent* event) override {
        QAbstractButton::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QAbstractButton::focusOutEvent(event);
        update();
    }

};

QWidget* statusLine(const std::string& text, const char* name) {
    auto* label = makeLabel(text, Fonts::text(12), Palette::secondary(), true);
    label->setObjectName(name);
    return label;
}

}  // namespace

std::vector<PopupMenu::Item> proxyMenuItems(AppModel& model, const Uuid& id) {
    std::vector<PopupMenu::Item> items;
    AppModel* owner = &model;
    items.push_back({localized("Edit…"), false, [owner, id] { owner->editingProxy.set(id); }});
    const auto& proxies = model.profile().proxies;
    if (!proxies.empty() && proxies.front().id != id) {
        items.push_back({localized("Make default"), false, [owner, id] { owner->proxies().moveProxyToTop(id); }});
    }
    items.push_back({localized("Delete proxy"), false, [owner, id] { owner->proxies().requestRemoveProxy(id); }, true});
    return items;
}

ProxyPanel::ProxyPanel(AppModel& model, const Uuid& proxyID, QWidget* parent)
    : QWidget(parent), model_(model), id_(proxyID) {
    setObjectName("proxyPanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea;
    makePageScroll(*scroll_);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll_);
    refresh();
}

std::optional<ProxyPanel::Shown> ProxyPanel::look() const {
    const auto proxy = model_.profile().proxy(id_);
    if (!proxy) return std::nullopt;
    Shown shown;
    shown.proxy = *proxy;
    shown.health = model_.proxies().health(id_);
    shown.panel = ProxyLines::panel(model_.proxyPageFacts(), *proxy);
    shown.star = ProxyLines::showsStar(model_.profile(), id_);
    shown.apps = model_.proxies().appsUsingProxy(id_);
    for (const auto& site : model_.profile().sites) {
        if (site.mode == AppMode::proxy && site.proxyID == id_) shown.sites.push_back(site);
    }
    shown.services = model_.services();
    return shown;
}

void ProxyPanel::refresh() {
    auto now = look();
    if (!now) return;  // the page takes a panel of a proxy that is gone away
    if (built_ && *now == shown_) return;
    shown_ = std::move(*now);
    built_ = true;
    build();
}

void ProxyPanel::build() {
    ++builds_;
    const ProxyProfile& proxy = shown_.proxy;
    const ProxyLines::Panel& panel = shown_.panel;
    const auto& health = shown_.health;

    content_ = new QWidget;
    content_->setObjectName("proxyPanelContent");
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(20, 22, 20, 20);
    column->setSpacing(18);

    // Header: badge, name over kind line, Check, the menu.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new ProxyBadge(ProxyLines::badge(health), 44));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(new ProxyNameLine(proxy.name, shown_.star, Fonts::text(18, QFont::Medium)));
    auto* kind = makeLabel(panel.kindLine, Fonts::mono(11), Palette::secondary());
    kind->setObjectName("kindLine");
    titles->addWidget(kind);
    header->addLayout(titles, 1);
    check_ = new SquareButton(localized("Check"), {.prominent = true});
    check_->setObjectName("check");
    check_->setSymbol("arrow.clockwise");
    check_->setBusy(panel.checkBusy);
    check_->setEnabled(panel.checkEnabled);
    const Uuid id = proxy.id;
    AppModel* owner = &model_;
    connect(check_, &QAbstractButton::clicked, this, [owner, id] { owner->proxies().checkProxy(id); });
    header->addWidget(check_);
    auto* menu = new MenuButton;
    menu_ = menu;
    connect(menu, &QAbstractButton::clicked, this,
            [owner, id, menu] { PopupMenu::show(proxyMenuItems(*owner, id), PopupMenu::under(*menu)); });
    header->addWidget(menu);
    column->addLayout(header);

    if (panel.notResponding) {
        auto* line = new QWidget;
        line->setObjectName("notResponding");
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new SymbolMark("xmark.octagon.fill", 12, Palette::red()()), 0, Qt::AlignTop);
        row->addWidget(makeLabel(*panel.notResponding, Fonts::text(12), Palette::red()(), true), 1);
        column->addWidget(line);
    }
    if (panel.tooOften) {
        auto* notice = new Notice(Notice::Kind::warning, localized("Checked too often. Try again in a minute"));
        notice->setObjectName("tooOften");
        column->addWidget(notice);
    }
    switch (panel.status) {
        case ProxyLines::Panel::Status::report: {
            if (panel.note) column->addWidget(statusLine(*panel.note, "savedReportNote"));
            auto* facts = new ProxyFacts(model_, proxy, health, *health->report);
            if (!panel.reportCurrent) {
                auto* dim = new QGraphicsOpacityEffect(facts);
                dim->setOpacity(kStaleReportOpacity);
                facts->setGraphicsEffect(dim);
            }
            column->addWidget(facts);
            break;
        }
        case ProxyLines::Panel::Status::unavailable:
            column->addWidget(statusLine(localized("Data is temporarily unavailable. Check later"), "status"));
            break;
        case ProxyLines::Panel::Status::lookupFailed: column->addWidget(statusLine(panel.statusText, "status")); break;
        case ProxyLines::Panel::Status::checking: {
            auto* line = new QWidget;
            line->setObjectName("checking");
            auto* row = new QHBoxLayout(line);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(8);
            row->addWidget(new BusyMark(Palette::secondary()));
            row->addWidget(makeLabel(localized("Checking what services see…"), Fonts::text(12), Palette::secondary()), 1);
            column->addWidget(line);
            break;
        }
        case ProxyLines::Panel::Status::nothing: break;
        case ProxyLines::Panel::Status::notChecked:
            column->addWidget(statusLine(localized("Not checked yet. Press Check to see what services see"), "status"));
            break;
    }
    const std::optional<ExitReport> report = health ? health->report : std::nullopt;
    column->addWidget(new DetailSection(localized("Used by"), new ProxyUsers(model_, proxy, report)));
    column->addStretch(1);
    // The old content goes with the scroll area's widget; whoever was moving through it by
    // keyboard, or reading it further down, stays where they were.
    KeptPlace::replaceContent(*scroll_, content_);
}

}  // namespace vorlane
