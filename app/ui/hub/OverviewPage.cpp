#include "app/ui/hub/OverviewPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/detail/AppDetail.h"
#include "app/ui/detail/BulkDetail.h"
#include "app/ui/detail/SiteDetail.h"
#include "app/ui/hub/EngineBanner.h"
#include "app/ui/hub/ListArea.h"
#include "app/ui/hub/Onboarding.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/FocusRing.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/PopupMenu.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/Symbol.h"
#include "app/ui/kit/SymbolMark.h"

namespace vorlane {
namespace {

constexpr int kListMinimumWidth = 400;
constexpr int kSearchHeight = 32;

// The search row's box: the card background under a faint square border.
class SearchBox : public QWidget {
public:
    explicit SearchBox(QWidget* parent) : QWidget(parent) {
        setObjectName("searchBox");
        setFixedHeight(kSearchHeight);
        setProperty("focusRing", false);
    }
    // The box shows the focus ring while `field` has the keyboard, however it got there: a text
    // field is where typing goes, which its caret alone hardly shows.
    void watch(QWidget& field) {
        field_ = &field;
        field.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
            setProperty("focusRing", event->type() == QEvent::FocusIn);
            update();
        }
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Palette::cardBackground()());
        paintHairlineBox(painter, rect(), Palette::primary(0.15));
        if (property("focusRing").toBool()) FocusRing::paint(painter, QRectF(rect()));
    }

private:
    QWidget* field_ = nullptr;
};

// The search field's clear button: "xmark.circle.fill" in the tertiary colour.
class ClearButton : public QAbstractButton {
public:
    explicit ClearButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(16, 16);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QString::fromStdString(localized("Clear")));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        Symbol::paint(painter, rect(), "xmark.circle.fill", 14, Palette::tertiary());
    }
};

// The standard hairline between the list and the pane.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::primary(0.1)); }
};

}  // namespace

OverviewPage::OverviewPage(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("overviewPage");
    auto* body = new QHBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    auto* listColumn = new QWidget(this);
    listColumn->setMinimumWidth(kListMinimumWidth);
    auto* column = new QVBoxLayout(listColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    body->addWidget(listColumn, 1);

    // Header: the title over the summary, and "Add".
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 22, 20, 14);
    header->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(makeLabel(localized("Apps"), Fonts::text(26, QFont::Medium), Palette::primary()));
    summary_ = makeLabel(model_.protection().pinSummary(), Fonts::text(12), Palette::secondary());
    summary_->setObjectName("pinSummary");
    titles->addWidget(summary_);
    header->addLayout(titles, 1);
    auto* add = new SquareButton(localized("Add"), {.prominent = true}, listColumn);
    add->setSymbol("plus");
    add->setObjectName("addButton");
    add_ = add;
    connect(add_, &QAbstractButton::clicked, this, [this] {
        PopupMenu::show({{localized("App…"), false, [this] { model_.showAppPicker.set(true); }},
                         {localized("Websites…"), false, [this] { model_.showSitePicker.set(true); }}},
                        PopupMenu::under(*add_));
    });
    header->addWidget(add_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    bannerBox_ = new QWidget(listColumn);
    auto* bannerMargins = new QVBoxLayout(bannerBox_);
    bannerMargins->setContentsMargins(20, 0, 20, 12);
    banner_ = new EngineBanner(model_, bannerBox_);
    bannerMargins->addWidget(banner_);
    column->addWidget(bannerBox_);

    onboarding_ = new Onboarding(model_, listColumn);
    column->addWidget(onboarding_, 1);

    // The search row.
    auto* searchMargins = new QWidget(listColumn);
    searchBox_ = searchMargins;
    auto* searchOuter = new QVBoxLayout(searchMargins);
    searchOuter->setContentsMargins(20, 0, 20, 12);
    auto* box = new SearchBox(searchMargins);
    auto* searchRow = new QHBoxLayout(box);
    searchRow->setContentsMargins(10, 0, 10, 0);
    searchRow->setSpacing(8);
    searchRow->addWidget(new SymbolMark("magnifyingglass", 14, Palette::secondary(), 0, box));
    search_ = new QLineEdit(box);
    box->watch(*search_);
    search_->setObjectName("search");
    search_->setFrame(false);
    search_->setFont(Fonts::text(12));
    search_->setPlaceholderText(QString::fromStdString(localized("Search apps, sites, groups and comments")));
    search_->setAttribute(Qt::WA_MacShowFocusRect, false);
    Appearance::setColours(*search_, {{QPalette::Base, QColor(Qt::transparent)},
                                      {QPalette::Text, Palette::primary()},
                                      {QPalette::PlaceholderText, Palette::tertiary()}});
    search_->setText(QString::fromStdString(model_.listQuery()));
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.listQuery.set(text.toStdString()); });
    searchRow->addWidget(search_, 1);
    clear_ = new ClearButton(box);
    clear_->setObjectName("clearSearch");
    connect(clear_, &QAbstractButton::clicked, this, [this] { model_.listQuery.set(""); });
    searchRow->addWidget(clear_);
    searchOuter->addWidget(box);
    column->addWidget(searchMargins);

    listArea_ = new ListArea(model_, listColumn);
    column->addWidget(listArea_, 1);

    divider_ = new Divider(this);
    body->addWidget(divider_);

    for (auto signal : {&AppModel::profileChanged, &AppModel::statusChanged, &AppModel::availabilityChanged,
                        &AppModel::runningChanged, &AppModel::notesChanged, &AppModel::selectionChanged,
                        &AppModel::selectedRouteChanged, &AppModel::listQueryChanged, &AppModel::flashedChanged,
                        &AppModel::launchesChanged, &AppModel::keyringUnavailableChanged}) {
        connect(&model_, signal, this, &OverviewPage::scheduleRefresh);
    }
    refresh();
}

void OverviewPage::scheduleRefresh() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        refresh();
    });
}

void OverviewPage::refresh() {
    const bool empty = model_.list().itemCount() == 0;
    summary_->setText(QString::fromStdString(model_.protection().pinSummary()));
    bannerBox_->setVisible(keyringBannerShown(model_) ||
                           (!empty && (!model_.availability().isRunning() || engineNotRouting(model_))));
    banner_->refresh();
    onboarding_->setVisible(empty);
    if (empty) onboarding_->refresh();
    searchBox_->setVisible(!empty);
    listArea_->setVisible(!empty);
    const QString query = QString::fromStdString(model_.listQuery());
    if (search_->text() != query) search_->setText(query);
    clear_->setVisible(!query.isEmpty());
    if (!empty) listArea_->setLines(model_.list().visibleItems());
    showPane();
}

void OverviewPage::showPane() {
    std::string key;
    const auto& selected = model_.selectedRoute();
    if (model_.selection().size() >= 2) {
        key = "bulk";
    } else if (selected && model_.list().route(*selected)) {
        key = "app:" + selected->text();
    } else if (selected && model_.list().site(*selected)) {
        key = "site:" + selected->text();
    } else if (selected && model_.list().group(*selected)) {
        key = "group:" + selected->text();
    }
    if (key == paneKey_) return;
    paneKey_ = key;
    if (pane_) {
        pane_->hide();
        pane_->deleteLater();
        pane_ = nullptr;
    }
    divider_->setVisible(!key.empty());
    if (key.empty()) return;
    if (key == "bulk") {
        pane_ = new BulkDetail(model_, this);
    } else if (key.starts_with("app:")) {
        pane_ = new AppDetail(model_, *selected, this);
    } else if (key.starts_with("site:")) {
        pane_ = new SiteDetail(model_, *selected, this);
    } else {
        pane_ = new GroupDetail(model_, *selected, this);
    }
    pane_->setObjectName("detailPane");
    layout()->addWidget(pane_);
}

}  // namespace vorlane
