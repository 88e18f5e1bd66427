#include "app/ui/protection/MenuBarPanel.h"

#include <algorithm>

#include <QCursor>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/PixelMark.h"
#include "app/ui/detail/SiteLogos.h"
#include "app/ui/kit/ActivityStrip.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/updates/HeldBanner.h"
#include "app/ui/updates/UpdateBanner.h"
#include "app/ui/kit/GroupIcon.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Marks.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/PlainButton.h"
#include "app/ui/kit/ScrollFocusRing.h"
#include "app/ui/kit/Symbol.h"
#include "app/ui/kit/ToneColor.h"
#include "engine/model/Brand.h"

namespace vorlane {
namespace {

constexpr int kPanelSide = 14;
constexpr int kRowSpacing = 9;
constexpr int kHeaderSpacing = 8;
constexpr int kMinimumGap = 6;
constexpr int kStripWidth = 40;
constexpr int kStripHeight = 12;
constexpr int kStripBars = 20;
constexpr int kMinutesPerBar = 3;
constexpr int kStateSquare = 6;
constexpr int kStatusSquare = 7;
constexpr int kRowButtonWidth = 22;
constexpr int kRowButtonHeight = 20;
constexpr int kSeparatorHeight = 18;
constexpr double kHairlineOpacity = 0.08;
constexpr double kRowHoverOpacity = 0.04;
constexpr double kFooterHoverOpacity = 0.06;
constexpr double kDimmedIcon = 0.5;
constexpr int kNameKept = 96;

// A line as wide as the panel, 1 px high, in primary 8%.
class Hairline : public QWidget {
public:
    explicit Hairline(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::primary(kHairlineOpacity)); }
};

// A symbol button of a row: 22 x 20, the whole rectangle clickable.
class RowButton : public PlainButton {
public:
    RowButton(std::string symbol, QWidget* parent) : PlainButton(parent), symbol_(std::move(symbol)) {
        setFixedSize(kRowButtonWidth, kRowButtonHeight);
        setObjectName(QString::fromStdString("rowButton " + symbol_));
    }
    const std::string& symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent* event) override {
        PlainButton::paintEvent(event);
        QPainter painter(this);
        Symbol::paint(painter, QRectF(rect()), symbol_, 10, Palette::secondary());
    }

private:
    std::string symbol_;
};

// The small spinner of an app being opened, relaunched or closed.
class MiniSpinner : public QWidget {
public:
    explicit MiniSpinner(QWidget* parent) : QWidget(parent) {
        setObjectName("launching");
        setFixedSize(kRowButtonWidth, kRowButtonHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Palette::secondary()(), 1.5));
        painter.drawArc(QRectF(width() / 2.0 - 5, height() / 2.0 - 5, 10, 10), 90 * 16, 270 * 16);
    }
};

// A footer button: its title in 11 px mono, filling its share of the footer, tinted on hover.
class FooterButton : public PlainButton {
public:
    FooterButton(const std::string& title, QWidget* parent) : PlainButton(parent) {
        setObjectName(QString::fromStdString(title));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        auto* label = makeLabel(title, Fonts::mono(11, QFont::Medium), Palette::primary());
        label->setAlignment(Qt::AlignCenter);
        row()->addWidget(label, 1);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void enterEvent(QEnterEvent* event) override {
        setFill(Palette::primary(kFooterHoverOpacity));
        PlainButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        setFill(std::nullopt);
        PlainButton::leaveEvent(event);
    }
};

QWidget* separator(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedSize(1, kSeparatorHeight);
    line->setAutoFillBackground(false);
    line->setObjectName("footerSeparator");
    // Painted by the panel (below): a plain widget keeps its place in the layout.
    return line;
}

}  // namespace

PanelStatus panelStatus(const AppModel& model) {
    if (model.isPaused()) return {localized("Paused"), Palette::amber()()};
    if (!model.availability().isRunning()) return {localized("The Vorlane service isn’t running"), Palette::red()()};
    const auto& protection = model.protection();
    if (protection.notRouting()) return {localized("Not routing"), Palette::red()()};
    const ProtectionVerdict verdict = protection.protectionVerdict();
    if (!verdict.isProtected) return {localized("Not protected"), Palette::red()()};
    return {localized("Protected"), Palette::accent()()};
}

// --- rows ------------------------------------------------------------------------------------

MenuRow::MenuRow(AppModel& model, Kind kind, const Uuid& id, PanelActions actions, QWidget* parent)
    : QWidget(parent), model_(model), kind_(kind), id_(id), actions_(std::move(actions)) {
    setObjectName("menuRow");
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kPanelSide, 0, kPanelSide, 0);
    row->setSpacing(kRowSpacing);

    QWidget* icon = nullptr;
    std::string name;
    switch (kind_) {
        case Kind::app: {
            const auto rule = model_.list().route(id_);
            if (!rule) break;
            name = rule->application.name;
            state_ = model_.protection().routeState(*rule);
            mode_ = rule->mode;
            proxyID_ = rule->proxyID;
            running_ = model_.running().contains(id_);
            icon = new AppIcon(rule->application.bundlePath, kIcon, this);
            break;
        }
        case Kind::site: {
            const auto site = model_.list().site(id_);
            if (!site) break;
            name = siteDisplayName(site->domain);
            state_ = model_.protection().siteState(*site);
            mode_ = site->mode;
            proxyID_ = site->proxyID;
            icon = new SiteIcon(kIcon, site->domain, this);
            break;
        }
        case Kind::group: {
            const auto group = model_.list().group(id_);
            if (!group) break;
            name = group->name;
            state_ = model_.protection().groupState(*group);
            mode_ = group->mode;
            proxyID_ = group->proxyID;
            icon = new GroupIcon(kIcon, group->kind, this);
            break;
        }
    }
    if (!icon) icon = new QWidget(this);
    icon->setFixedSize(kIcon, kIcon);
    icon->setObjectName("rowIcon");
    if (iconOpacity() < 1.0) {
        auto* dimmed = new QGraphicsOpacityEffect(icon);
        dimmed->setOpacity(kDimmedIcon);
        icon->setGraphicsEffect(dimmed);
    }
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* label = new ElidedLabel(QString::fromStdString(name), this);
    label->setObjectName("rowName");
    label->setFont(Fonts::text(12, QFont::Medium));
    setTextColour(label, Palette::primary());
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A long state ("The Vorlane service isn't running") is cut before the name is: the name
    // keeps its width up to a share of the row.
    label->setMinimumWidth(std::min(label->sizeHint().width(), kNameKept));
    row->addWidget(label, 1, Qt::AlignVCenter);
    // Where the row is too narrow for the whole name and state (a proxy named by its address),
    // both are cut: the pointer shows them whole.
    setToolTip(plainToolTip(QString::fromStdString(name) + QLatin1Char('\n') + stateText()));
    row->addSpacing(kMinimumGap);
    trailing_ = new QWidget(this);
    row->addWidget(trailing_, 0, Qt::AlignVCenter);
    auto* strip = new ActivityStrip(model_.history().bars(id_, kStripBars, kMinutesPerBar, false, model_.now()),
                                    ActivityStrip::kDefaultGap, this);
    strip->setObjectName("rowActivity");
    strip->setFixedSize(kStripWidth, kStripHeight);
    strip->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(strip, 0, Qt::AlignVCenter);
    buildTrailing();
}

QString MenuRow::stateText() const {
    if (state_.tone == Tone::proxy) {
        if (const ProxyProfile* proxy = model_.profile().findProxy(proxyID_)) return QString::fromStdString(proxy->name);
    }
    return QString::fromStdString(state_.title);
}

QColor MenuRow::stateColour() const { return isAlert(state_.tone) ? toneColor(state_.tone) : Palette::secondary(); }

bool MenuRow::showsProgress() const { return kind_ == Kind::app && hovering_ && model_.apps().isLaunching(id_); }

std::vector<std::string> MenuRow::buttonSymbols() const {
    if (kind_ != Kind::app || !hovering_ || showsProgress()) return {};
    std::vector<std::string> symbols{state_.needsRelaunch ? "arrow.clockwise" : running_ ? "macwindow" : "play.fill"};
    if (running_) symbols.push_back("xmark");
    return symbols;
}

void MenuRow::buildTrailing() {
    delete trailing_->layout();
    for (QObject* child : trailing_->children()) delete child;
    auto* row = new QHBoxLayout(trailing_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (showsProgress()) {
        row->addWidget(new MiniSpinner(trailing_));
        return;
    }
    const auto symbols = buttonSymbols();
    if (!symbols.empty()) {
        QPointer<AppModel> model(&model_);
        const Uuid id = id_;
        for (const auto& symbol : symbols) {
            auto* button = new RowButton(symbol, trailing_);
            const bool closes = symbol == "xmark";
            connect(button, &QAbstractButton::clicked, this, [model, id, closes] {
                if (!model) return;
                if (closes) {
                    model->apps().close(id);
                } else {
                    model->apps().open(id);
                }
            });
            row->addWidget(button);
        }
        return;
    }
    row->setSpacing(kRowSpacing - 3);
    auto* square = new ColourSquare(toneColor(state_.tone), kStateSquare, trailing_);
    square->setObjectName("stateSquare");
    row->addWidget(square, 0, Qt::AlignVCenter);
    auto* text = makeLabel(stateText().toStdString(), Fonts::mono(11), stateColour());
    text->setObjectName("stateText");
    row->addWidget(text, 0, Qt::AlignVCenter);
    for (auto* child : trailing_->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MenuRow::setHovering(bool hovering) {
    if (hovering_ == hovering) return;
    hovering_ = hovering;
    buildTrailing();
    update();
}

void MenuRow::enterEvent(QEnterEvent* event) {
    setHovering(true);
    QWidget::enterEvent(event);
}

void MenuRow::leaveEvent(QEvent* event) {
    setHovering(false);
    QWidget::leaveEvent(event);
}

void MenuRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    if (kind_ == Kind::app) {
        model_.apps().open(id_);
        return;
    }
    model_.selectedRoute.set(id_);
    if (actions_.showHub) actions_.showHub();
}

void MenuRow::paintEvent(QPaintEvent*) {
    if (!hovering_) return;
    QPainter(this).fillRect(rect(), Palette::primary(kRowHoverOpacity));
}

// --- the panel -------------------------------------------------------------------------------

int MenuBarPanel::listHeight(std::size_t items) {
    return static_cast<int>(std::min<std::size_t>(items, kVisibleRows)) * MenuRow::kHeight + 2 * kListPadding;
}

MenuBarPanel::MenuBarPanel(AppModel& model, PanelActions actions, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), model_(model), actions_(std::move(actions)) {
    setObjectName("menuBarPanel");
    setFixedWidth(kWidth);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    column_->setSizeConstraint(QLayout::SetFixedSize);
    refresh();
    // A new look, while the panel is open: its content is drawn again in it.
    Appearance::follow(*this, "content", [](QWidget& panel) { static_cast<MenuBarPanel&>(panel).scheduleRefresh(); });
    // The rows show what is being opened besides what the verdict reads.
    connect(&model_.protection(), &Protection::changed, this, &MenuBarPanel::scheduleRefresh);
    connect(&model_, &AppModel::launchingChanged, this, &MenuBarPanel::scheduleRefresh);
}

std::vector<MenuRow*> MenuBarPanel::rows() const {
    std::vector<MenuRow*> out;
    if (!list_ || !list_->widget()) return out;
    for (auto* row : list_->widget()->findChildren<MenuRow*>(Qt::FindDirectChildrenOnly)) out.push_back(row);
    return out;
}

void MenuBarPanel::scheduleRefresh() {
    if (pending_ || !isVisible()) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (pending_) refresh();
    });
}

void MenuBarPanel::refresh() {
    pending_ = false;
    // The old content may hold the button whose click led here: it goes on the next turn, out of
    // the panel at once.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    list_ = nullptr;

    // Header: the mark, the name, the status. The panel keeps its width whatever the status
    // says: a long one takes a second line.
    auto* header = new QWidget(this);
    header->setObjectName("panelHeader");
    header->setFixedSize(kWidth, kHeaderHeight);
    auto* top = new QHBoxLayout(header);
    top->setContentsMargins(kPanelSide, 0, kPanelSide, 0);
    top->setSpacing(kHeaderSpacing);
    auto* mark = new PixelMarkView(Palette::accent(), header);
    mark->setFixedSize(12, 14);
    top->addWidget(mark, 0, Qt::AlignVCenter);
    top->addWidget(makeLabel(std::string(Brand::name), Fonts::mono(12, QFont::Bold), Palette::primary()), 0, Qt::AlignVCenter);
    top->addStretch(1);
    const PanelStatus status = panelStatus(model_);
    auto* square = new ColourSquare(status.colour, kStatusSquare, header);
    square->setObjectName("statusSquare");
    top->addWidget(square, 0, Qt::AlignVCenter);
    auto* text = makeLabel(status.text, Fonts::mono(11, QFont::Medium), Palette::secondary(), true);
    text->setObjectName("statusText");
    text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(text, 0, Qt::AlignVCenter);
    column_->addWidget(header);
    // A waiting update and apps held during an update of the service, each only while it has
    // something to say.
    for (QWidget* banner : std::initializer_list<QWidget*>{new UpdateBanner(model_.updates(), this), new HeldBanner(model_, this)}) {
        banner->setFixedWidth(kWidth);
        column_->addWidget(banner);
    }
    column_->addWidget(new Hairline(this));

    const auto& profile = model_.profile();
    if (profile.routes.empty() && profile.sites.empty()) {
        auto* none = makeLabel(localized("No apps yet"), Fonts::text(12), Palette::secondary());
        none->setObjectName("noApps");
        none->setContentsMargins(kPanelSide, kPanelSide, kPanelSide, kPanelSide);
        column_->addWidget(none);
    } else {
        auto* content = new QWidget;
        auto* rows = new QVBoxLayout(content);
        rows->setContentsMargins(0, kListPadding, 0, kListPadding);
        rows->setSpacing(0);
        for (const auto& route : profile.routes) rows->addWidget(new MenuRow(model_, MenuRow::Kind::app, route.id, actions_, content));
        for (const auto& site : model_.list().ungroupedSites())
            rows->addWidget(new MenuRow(model_, MenuRow::Kind::site, site.id, actions_, content));
        for (const auto& group : profile.groups)
            rows->addWidget(new MenuRow(model_, MenuRow::Kind::group, group.id, actions_, content));
        const std::size_t items = model_.list().itemCount();
        list_ = new QScrollArea(this);
        list_->setObjectName("panelList");
        list_->setFrameShape(QFrame::NoFrame);
        list_->setWidgetResizable(true);
        list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list_->setVerticalScrollBarPolicy(items < kVisibleRows + 1 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
        list_->viewport()->setAutoFillBackground(false);
        new ScrollFocusRing(*list_);
        list_->setWidget(content);
        list_->setFixedSize(kWidth, listHeight(items));
        column_->addWidget(list_);
    }
    column_->addWidget(new Hairline(this));

    // Footer: open the window, pause or resume, quit.
    auto* footer = new QWidget(this);
    footer->setObjectName("panelFooter");
    footer->setFixedSize(kWidth, kFooterHeight);
    auto* bottom = new QHBoxLayout(footer);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    QPointer<MenuBarPanel> self(this);
    auto* open = new FooterButton(localized("Open Vorlane"), footer);
    connect(open, &QAbstractButton::clicked, this, [self] {
        if (!self) return;
        self->close();
        if (self->actions_.showHub) self->actions_.showHub();
    });
    const bool paused = model_.isPaused();
    auto* pause = new FooterButton(paused ? localized("Resume") : localized("Pause"), footer);
    pause->setObjectName("pauseButton");
    connect(pause, &QAbstractButton::clicked, this, [self, paused] {
        if (!self) return;
        self->close();
        self->model_.engineControl().setPaused(!paused);
    });
    auto* quit = new FooterButton(localized("Quit"), footer);
    connect(quit, &QAbstractButton::clicked, this, [self] {
        if (self && self->actions_.quit) self->actions_.quit();
    });
    bottom->addWidget(open, 1);
    bottom->addWidget(separator(footer), 0, Qt::AlignVCenter);
    bottom->addWidget(pause, 1);
    bottom->addWidget(separator(footer), 0, Qt::AlignVCenter);
    bottom->addWidget(quit, 1);
    column_->addWidget(footer);
    adjustSize();
}

void MenuBarPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::windowBackground()());
    // The footer's separators.
    for (const auto* line : findChildren<QWidget*>("footerSeparator")) {
        painter.fillRect(QRect(line->mapTo(this, QPoint(0, 0)), line->size()), Palette::primary(kHairlineOpacity));
    }
}

QPoint MenuBarPanel::placement(const QRect& anchor, const QSize& size, const QRect& available) {
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.bottom() + 1;
    // Above the anchor when there is no room below it (a tray at the bottom of the screen).
    if (y + size.height() > available.bottom() + 1) y = anchor.top() - size.height();
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return {x, y};
}

void MenuBarPanel::popUp(const QRect& anchor) {
    const QRect where = anchor.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : anchor;
    refresh();
    QScreen* screen = QGuiApplication::screenAt(where.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(where.topLeft(), size());
    move(placement(where, sizeHint().expandedTo(size()), available));
    show();
    raise();
    activateWindow();
}

}  // namespace vorlane
