#include "app/ui/proxies/ProxiesPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/model/proxies/ProxyLines.h"
#include "app/services/Texts.h"
#include "app/ui/buying/ProxyBuyContent.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/PageScroll.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Rows.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/TextViews.h"
#include "app/ui/proxies/ProxyListView.h"
#include "app/ui/proxies/ProxyPanel.h"
#include "app/ui/proxies/ProxySheets.h"

namespace vorlane {
namespace {

constexpr int kListColumnMinimum = 420;
constexpr int kTitlesMargin = ProxyListView::kSidePadding + ProxyRowLayout::kPadding;

// The hairline between the list and the panel.
class PanelDivider : public QWidget {
public:
    explicit PanelDivider(QWidget* parent) : QWidget(parent) {
        setObjectName("panelDivider");
        setFixedWidth(1);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::primary(0.1)); }
};

QLabel* columnTitle(const std::string& text) {
    return makeLabel(QString::fromStdString(text).toUpper().toStdString(), Fonts::mono(9, QFont::DemiBold), Palette::tertiary());
}

SquareButton* addButton(QWidget* parent) {
    auto* button = new SquareButton(localized("Add"), {}, parent);
    button->setSymbol("plus");
    return button;
}

SquareButton* buyButton(QWidget* parent) {
    auto* button = new SquareButton(localized("Buy a proxy"), {.prominent = true}, parent);
    button->setSymbol("cart");
    return button;
}

}  // namespace

ProxiesPage::ProxiesPage(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("proxiesPage");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    main_ = new QWidget(this);
    auto* body = new QHBoxLayout(main_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto* listColumn = new QWidget(main_);
    listColumn->setMinimumWidth(kListColumnMinimum);
    auto* column = new QVBoxLayout(listColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* actions = new QWidget(listColumn);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(8);
    auto* add = addButton(actions);
    add->setObjectName("addProxy");
    connect(add, &QAbstractButton::clicked, this, &ProxiesPage::openAddSheet);
    actionRow->addWidget(add);
    auto* buy = buyButton(actions);
    buy->setObjectName("buyProxy");
    connect(buy, &QAbstractButton::clicked, this, [this] { model_.buyingProxy.set(true); });
    actionRow->addWidget(buy);
    header_ = new PageHeader(localized("Proxies"), ProxyLines::subtitle(model_.proxyPageFacts()), actions, listColumn);
    column->addWidget(header_);

    empty_ = makeEmptyCard();
    column->addWidget(empty_);

    titles_ = new QWidget(listColumn);
    titles_->setObjectName("columnTitles");
    auto* titleRow = new QHBoxLayout(titles_);
    titleRow->setContentsMargins(kTitlesMargin, 0, kTitlesMargin, 6);
    titleRow->setSpacing(ProxyRowLayout::kSpacing);
    titleRow->addWidget(columnTitle(localized("Proxy")), 1);
    auto* network = columnTitle(localized("Network"));
    network->setFixedWidth(ProxyRowLayout::kNetworkWidth);
    titleRow->addWidget(network);
    auto* latency = columnTitle(localized("Latency"));
    latency->setFixedWidth(ProxyRowLayout::kLatencyWidth);
    titleRow->addWidget(latency);
    column->addWidget(titles_);

    list_ = new ProxyListView(model_, listColumn);
    column->addWidget(list_, 1);
    body->addWidget(listColumn, 1);
    divider_ = new PanelDivider(main_);
    body->addWidget(divider_);
    stack->addWidget(main_);

    buying_ = makeBuyingView();
    stack->addWidget(buying_);

    for (auto signal : {&AppModel::profileChanged, &AppModel::statusChanged, &AppModel::selectedProxyChanged,
                        &AppModel::buyingProxyChanged, &AppModel::editingProxyChanged, &AppModel::servicesChanged}) {
        connect(&model_, signal, this, &ProxiesPage::scheduleRefresh);
    }
    refresh();
}

QWidget* ProxiesPage::makeEmptyCard() {
    auto* margins = new QWidget;
    margins->setObjectName("emptyProxies");
    auto* outer = new QVBoxLayout(margins);
    outer->setContentsMargins(20, 0, 20, 0);
    auto* card = new Card;
    auto* inside = new QVBoxLayout;
    inside->setContentsMargins(20, 20, 20, 20);
    inside->setSpacing(10);
    inside->addWidget(makeLabel(localized("Add a SOCKS5 or HTTP proxy"), Fonts::text(15, QFont::Medium), Palette::primary()));
    inside->addWidget(makeLabel(localized("Have one? Add the line the seller gave you. No proxy yet? See where to buy one."),
                                Fonts::text(12), Palette::secondary(), true));
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    auto* add = addButton(card);
    add->setObjectName("emptyAdd");
    connect(add, &QAbstractButton::clicked, this, &ProxiesPage::openAddSheet);
    buttons->addWidget(add);
    auto* buy = buyButton(card);
    buy->setObjectName("emptyBuy");
    connect(buy, &QAbstractButton::clicked, this, [this] { model_.buyingProxy.set(true); });
    buttons->addWidget(buy);
    buttons->addStretch(1);
    inside->addLayout(buttons);
    card->body()->addLayout(inside);
    outer->addWidget(card);
    outer->addStretch(1);
    return margins;
}

std::optional<std::vector<ServiceInfo>> ProxiesPage::waitingServices() const {
    auto services = model_.setup().servicesWithoutProxy();
    if (services.empty()) return std::nullopt;
    return services;
}

QWidget* ProxiesPage::makeBuyingView() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("buyingView");
    makePageScroll(*scroll);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(28, 22, 28, 28);
    column->setSpacing(18);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    auto* back = new SquareButton(localized("Back"));
    back->setObjectName("back");
    back->setSymbol("chevron.left");
    connect(back, &QAbstractButton::clicked, this, [this] { model_.buyingProxy.set(false); });
    titleRow->addWidget(back);
    titleRow->addWidget(makeLabel(localized("Buy a proxy"), Fonts::text(26, QFont::Medium), Palette::primary()), 1);
    column->addLayout(titleRow);
    // The services still waiting for a proxy, or no list when none is.
    buyContent_ = new ProxyBuyContent(model_, waitingServices());
    column->addWidget(buyContent_);
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

AddProxySheet* ProxiesPage::addSheet() const { return adding_; }
EditProxySheet* ProxiesPage::editSheet() const { return editing_; }

void ProxiesPage::scheduleRefresh() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        refresh();
    });
}

void ProxiesPage::refresh() {
    const bool buying = model_.buyingProxy();
    main_->setVisible(!buying);
    if (buying) buyContent_->setServices(waitingServices());
    buying_->setVisible(buying);
    const bool none = model_.profile().proxies.empty();
    header_->setSubtitle(ProxyLines::subtitle(model_.proxyPageFacts()));
    empty_->setVisible(none);
    titles_->setVisible(!none);
    list_->setVisible(!none);
    list_->refresh();
    showPanel();
    presentEditSheet();
}

void ProxiesPage::showPanel() {
    const auto& selected = model_.selectedProxy();
    const bool shown = selected && model_.profile().proxy(selected);
    if (panel_ && (!shown || panel_->proxyID() != *selected)) {
        panel_->hide();
        panel_->deleteLater();
        panel_ = nullptr;
    }
    divider_->setVisible(shown);
    if (!shown) return;
    if (panel_) {
        panel_->refresh();
        return;
    }
    panel_ = new ProxyPanel(model_, *selected, main_);
    main_->layout()->addWidget(panel_);
    static_cast<QHBoxLayout*>(main_->layout())->setStretchFactor(panel_, 1);
}

void ProxiesPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const auto& proxies = model_.profile().proxies;
    if (!model_.selectedProxy() && !proxies.empty()) model_.selectedProxy.set(proxies.front().id);
}

void ProxiesPage::openAddSheet() {
    if (adding_ || editing_) return;
    adding_ = new AddProxySheet(model_, this);
    connect(adding_, &QDialog::finished, this, [this] {
        adding_->deleteLater();
        adding_ = nullptr;
        scheduleRefresh();  // an edit asked for meanwhile
    });
    adding_->open();
}

void ProxiesPage::presentEditSheet() {
    if (adding_ || editing_) return;
    const auto& id = model_.editingProxy();
    if (!id) return;
    const auto proxy = model_.profile().proxy(id);
    if (!proxy) return;
    // The sheet shows the stored password, and saves what it shows: it opens once the
    // passwords read at start are in.
    if (!model_.proxies().passwordsRead()) {
        if (waitingForPasswords_) return;
        waitingForPasswords_ = true;
        QPointer<ProxiesPage> page(this);
        model_.proxies().whenPasswordsRead([page] {
            if (!page) return;
            page->waitingForPasswords_ = false;
            page->presentEditSheet();
        });
        return;
    }
    editing_ = new EditProxySheet(model_, *proxy, this);
    connect(editing_, &QDialog::finished, this, [this] {
        editing_->deleteLater();
        editing_ = nullptr;
    });
    editing_->open();
}

}  // namespace vorlane
