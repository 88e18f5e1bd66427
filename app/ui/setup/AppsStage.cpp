#include "app/ui/setup/AppsStage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/detail/SiteLogos.h"
#include "app/ui/hub/AppPicker.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Marks.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/Symbol.h"
#include "app/ui/kit/TextViews.h"
#include "app/ui/setup/AddSiteSheet.h"
#include "app/ui/setup/GoalsStage.h"
#include "app/ui/setup/SetupParts.h"
#include "app/ui/setup/StageColumn.h"

namespace vorlane {
namespace {

constexpr int kTileIcon = 40;
constexpr int kTileTop = 16;
constexpr int kTileSide = 8;
constexpr int kTileGap = 8;
constexpr int kRemoveSize = 20;

// The tile's remove button: a small cross that reacts over its whole square.
class RemoveButton : public QAbstractButton {
public:
    explicit RemoveButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(kRemoveSize, kRemoveSize);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setToolTip(QString::fromStdString(localized("Remove")));
        setAccessibleName(toolTip());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool strong = underMouse() || hasFocus();
        Symbol::paint(painter, rect(), "xmark", 11, strong ? Palette::primary() : Palette::secondary());
    }
};

}  // namespace

// --- tile layout ------------------------------------------------------------------------------

TileLayout::~TileLayout() {
    for (auto* item : items_) delete item;
}

std::pair<int, int> TileLayout::columns(int width) {
    const int count = std::max(1, (width + kSpacing) / (kMinimumColumn + kSpacing));
    const int each = std::clamp((width - (count - 1) * kSpacing) / count, kMinimumColumn, kMaximumColumn);
    return {count, each};
}

QLayoutItem* TileLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* TileLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

int TileLayout::rowHeight() const {
    int height = 0;
    for (auto* item : items_) height = std::max(height, item->sizeHint().height());
    return height;
}

int TileLayout::heightForWidth(int width) const {
    if (items_.empty()) return 0;
    const int perRow = columns(width).first;
    const int rows = (count() + perRow - 1) / perRow;
    return rows * rowHeight() + (rows - 1) * kSpacing;
}

QSize TileLayout::sizeHint() const { return {kMaximumColumn * 4 + kSpacing * 3, heightForWidth(kMaximumColumn * 4 + kSpacing * 3)}; }
QSize TileLayout::minimumSize() const { return {kMinimumColumn, heightForWidth(kMinimumColumn)}; }

void TileLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const auto [perRow, width] = columns(rect.width());
    const int height = rowHeight();
    for (int i = 0; i < count(); ++i) {
        const int row = i / perRow;
        const int column = i % perRow;
        items_[static_cast<std::size_t>(i)]->setGeometry(
            QRect(rect.left() + column * (width + kSpacing), rect.top() + row * (height + kSpacing), width, height));
    }
}

// --- tile -------------------------------------------------------------------------------------

PickTile::PickTile(AppModel& model, SetupPick pick, QWidget* parent)
    : QWidget(parent), model_(model), pick_(std::move(pick)) {
    setObjectName(QString::fromStdString(pick_.id()));
    takeLook();
    setFixedHeight(kHeight);
    remove_ = new RemoveButton(this);
    const SetupPick::Item item = pick_.item;
    // The block is rebuilt on the next turn, after this click has left the button.
    connect(remove_, &QAbstractButton::clicked, this, [&model, item] { model.setup().removePick(item); });
}

void PickTile::takeLook() {
    const PickLook look = model_.setup().look(pick_.item);
    name_ = QString::fromStdString(look.name);
    iconPath_ = QString::fromStdString(look.iconPath);
    iconName_ = QString::fromStdString(look.iconName);
    setToolTip(plainToolTip(name_));
    update();
}

void PickTile::resizeEvent(QResizeEvent*) { remove_->move(width() - kRemoveSize, 0); }

void PickTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Palette::primary(0.035));
    paintHairlineBox(painter, rect(), Palette::primary(0.08));
    const QRect icon((width() - kTileIcon) / 2, kTileTop, kTileIcon, kTileIcon);
    if (pick_.item.kind == SetupPick::Item::Kind::site) {
        paintSiteIcon(painter, icon, SiteLogo::image(pick_.item.value));
    } else {
        paintAppIcon(painter, icon, iconPath_, iconName_, name_);
    }
    painter.setFont(Fonts::text(11, QFont::Medium));
    painter.setPen(Palette::primary());
    const QRect text(kTileSide, icon.bottom() + 1 + kTileGap, width() - 2 * kTileSide, 14);
    painter.drawText(text, Qt::AlignCenter, QFontMetrics(painter.font()).elidedText(name_, Qt::ElideMiddle, text.width()));
}

// --- goal block -------------------------------------------------------------------------------

GoalBlock::GoalBlock(AppModel& model, SetupGoal goal, QWidget* parent) : QWidget(parent), model_(model), goal_(goal) {
    setObjectName(QString::fromLatin1(rawValue(goal).data(), static_cast<int>(rawValue(goal).size())));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new Card;
    outer->addWidget(card);
    auto* inner = new QWidget;
    card->body()->addWidget(inner);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(makeLabel(GoalText::effect(goal_), Fonts::text(15, QFont::DemiBold), Palette::primary(), true));
    auto* count = makeLabel("", Fonts::text(12), Palette::secondary());
    count->setObjectName("count");
    titles->addWidget(count);
    header->addLayout(titles, 1);
    header->addSpacing(8);
    addApp_ = new SquareButton(localized("Add app"));
    addApp_->setObjectName("addApp");
    addApp_->setSymbol("plus");
    connect(addApp_, &QAbstractButton::clicked, this, &GoalBlock::addApps);
    header->addWidget(addApp_, 0, Qt::AlignTop);
    addSite_ = new SquareButton(localized("Add site"));
    addSite_->setObjectName("addSite");
    addSite_->setSymbol("plus");
    connect(addSite_, &QAbstractButton::clicked, this, &GoalBlock::addSite);
    header->addWidget(addSite_, 0, Qt::AlignTop);
    column->addLayout(header);

    content_ = new QVBoxLayout;
    content_->setSpacing(14);
    column->addLayout(content_);
    if (goal_ == SetupGoal::oneCountry) {
        auto* hint = new Lead(localized("Add a browser so every site opens through the proxy"));
        hint->setObjectName("browserHint");
        column->addWidget(hint);
    }
    refresh();
}

void GoalBlock::refresh() {
    auto picks = model_.setup().picksForGoal(goal_);
    auto* count = findChild<QLabel*>("count");
    count->setText(QString::fromStdString(localized("Added: %lld", {static_cast<long long>(picks.size())})));
    if (built_ && picks == shown_) {
        // Names and icons may have come in: repaint the tiles.
        for (auto* tile : findChildren<PickTile*>()) tile->takeLook();
        return;
    }
    built_ = true;
    shown_ = picks;
    clearColumn(content_);
    std::vector<SetupPick> apps;
    std::vector<SetupPick> sites;
    for (auto& pick : picks) (pick.item.kind == SetupPick::Item::Kind::app ? apps : sites).push_back(std::move(pick));
    auto grid = [this](const std::vector<SetupPick>& list, const char* name) {
        auto* holder = new QWidget;
        holder->setObjectName(name);
        auto* tiles = new TileLayout(holder);
        for (const auto& pick : list) tiles->addWidget(new PickTile(model_, pick, holder));
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        holder->setSizePolicy(policy);
        return holder;
    };
    if (!apps.empty()) content_->addWidget(grid(apps, "appTiles"));
    if (!sites.empty()) {
        auto* sitesBlock = new QWidget;
        sitesBlock->setObjectName("sites");
        auto* sitesColumn = new QVBoxLayout(sitesBlock);
        sitesColumn->setContentsMargins(0, 0, 0, 0);
        sitesColumn->setSpacing(8);
        auto* caption = makeLabel(QString::fromStdString(localized("Sites")).toUpper().toStdString(),
                                  Fonts::mono(10, QFont::DemiBold), Palette::secondary());
        caption->setObjectName("sitesCaption");
        sitesColumn->addWidget(caption);
        sitesColumn->addWidget(grid(sites, "siteTiles"));
        content_->addWidget(sitesBlock);
    }
    if (apps.empty() && sites.empty()) {
        auto* nothing = new Lead(localized("Nothing here yet."));
        nothing->setObjectName("nothing");
        content_->addWidget(nothing);
    }
}

void GoalBlock::openSheet(QDialog* sheet) {
    sheet_ = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (sheet_ == sheet) sheet_ = nullptr;
        sheet->deleteLater();
    });
    sheet->open();
}

void GoalBlock::addSite() {
    if (sheet_) return;
    const SetupGoal goal = goal_;
    AppModel& model = model_;
    openSheet(new AddSiteSheet([&model, goal](const std::string& typed) { return model.setup().addSitePick(typed, goal); },
                               this));
}

void GoalBlock::addApps() {
    if (sheet_) return;
    const SetupGoal goal = goal_;
    AppModel& model = model_;
    openSheet(new AppPicker(
        model_, [&model, goal](const std::vector<std::string>& chosen) { model.setup().addAppPicks(chosen, goal); }, this));
}

// --- the stage --------------------------------------------------------------------------------

AppsScreen::AppsScreen(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("appsScreen");
    // The picks of this run, once: from the rules and, for a new user, the suggestions.
    model_.setup().seedSetupPicks();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    title_ = new SetupTitle(model_, localized("Add the apps and sites to pin"));
    column->addWidget(title_);
    column->addWidget(new Lead(localized("Add an app or a site to each group. Other apps on this computer keep working as usual. You"
                                         " can change this later.")));
    const auto goals = model_.setup().activeSetupGoals();
    for (const auto goal : {SetupGoal::oneCountry, SetupGoal::aroundVPN, SetupGoal::block}) {
        if (goals.contains(goal)) column->addWidget(new GoalBlock(model_, goal));
    }
    nav_ = new SetupNav(model_, localized("Next"));
    column->addWidget(nav_);
    for (auto signal : {&AppModel::setupPicksChanged, &AppModel::installedAppsChanged, &AppModel::profileChanged}) {
        connect(&model_, signal, this, &AppsScreen::scheduleRefresh);
    }
}

GoalBlock* AppsScreen::block(SetupGoal goal) const {
    for (auto* each : findChildren<GoalBlock*>()) {
        if (each->goal() == goal) return each;
    }
    return nullptr;
}

void AppsScreen::scheduleRefresh() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (pending_) refresh();
    });
}

void AppsScreen::refresh() {
    pending_ = false;
    title_->refresh();
    for (auto* each : findChildren<GoalBlock*>()) each->refresh();
}

}  // namespace vorlane
