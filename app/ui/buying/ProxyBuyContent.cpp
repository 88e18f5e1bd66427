#include "app/ui/buying/ProxyBuyContent.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/model/buying/BuyingChoices.h"
#include "app/model/proxies/ProxyLines.h"
#include "app/services/LocaleNames.h"
#include "app/services/Texts.h"
#include "app/ui/buying/PartnerCard.h"
#include "app/ui/buying/ServiceChip.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/FlowRow.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/PopupMenu.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SquareMenu.h"
#include "app/ui/kit/SquareSegments.h"
#include "app/ui/kit/TextViews.h"
#include "app/ui/proxies/ProxyMarks.h"
#include "app/ui/proxies/ProxySheets.h"
#include "app/ui/setup/ClipboardBanner.h"
#include "app/ui/setup/StageColumn.h"

namespace vorlane {

namespace {

QLabel* note(const std::string& text) { return makeLabel(text, Fonts::text(12), Palette::secondary()); }

}  // namespace

ProxyBuyContent::ProxyBuyContent(AppModel& model, std::optional<std::vector<ServiceInfo>> services, QWidget* parent)
    : QWidget(parent), model_(model), services_(std::move(services)) {
    setObjectName("proxyBuyContent");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(new Lead(localized(
        "Every site sees your computer’s IP address and tells from it which country you’re in. Frequent changes of the "
        "address can trigger extra checks.\nVorlane lets you fix one address that doesn’t change, wherever you are. You "
        "can buy such an address or use one you already have. A proxy doesn’t replace a VPN, often they work together: "
        "you → VPN → fixed proxy → site.\nBelow are places to buy a good proxy.")));

    modes_ = new SquareSegments({{false, localized("I don’t have a proxy")}, {true, localized("I have a proxy")}}, false);
    modes_->setObjectName("modes");
    connect(modes_, &SquareSegments::picked, this, [this](const QVariant& value) { setHasProxy(value.toBool()); });
    auto* modeRow = new QHBoxLayout;
    modeRow->setContentsMargins(0, 10, 0, 0);
    modeRow->addWidget(modes_);
    modeRow->addStretch(1);
    column->addLayout(modeRow);

    offer_ = new QVBoxLayout;
    offer_->setContentsMargins(0, 0, 0, 0);
    offer_->setSpacing(0);
    column->addLayout(offer_);

    stack_ = new QStackedWidget;
    buying_ = new QWidget;
    buying_->setObjectName("buyingContent");
    buyingColumn_ = new QVBoxLayout(buying_);
    buyingColumn_->setContentsMargins(0, 0, 0, 0);
    buyingColumn_->setSpacing(14);
    stack_->addWidget(buying_);

    have_ = new QWidget;
    have_->setObjectName("haveContent");
    auto* haveColumn = new QVBoxLayout(have_);
    haveColumn->setContentsMargins(0, 0, 0, 0);
    haveColumn->setSpacing(12);
    haveColumn->addWidget(new Lead(localized("Copy the line the seller gave you, for example host:port:login:password.")));
    add_ = new SquareButton(localized("Add"), ButtonFlags{true, false, false, false});
    add_->setObjectName("add");
    add_->setSymbol("plus");
    connect(add_, &QAbstractButton::clicked, this, &ProxyBuyContent::openAddSheet);
    auto* addRow = new QHBoxLayout;
    addRow->addWidget(add_);
    addRow->addStretch(1);
    haveColumn->addLayout(addRow);
    proxies_ = new QVBoxLayout;
    proxies_->setContentsMargins(0, 0, 0, 0);
    proxies_->setSpacing(0);
    haveColumn->addLayout(proxies_);
    haveColumn->addStretch(1);
    stack_->addWidget(have_);
    column->addWidget(stack_);

    connect(&model_, &AppModel::clipboardProxyChanged, this, [this] { later(offerPending_, &ProxyBuyContent::rebuildOffer); });
    for (auto signal : {&AppModel::profileChanged, &AppModel::statusChanged})
        connect(&model_, signal, this, [this] { later(proxiesPending_, &ProxyBuyContent::rebuildProxies); });
    for (auto signal : {&AppModel::partnersChanged, &AppModel::servicesChanged, &AppModel::setupPicksChanged})
        connect(&model_, signal, this, [this] { later(buyingPending_, &ProxyBuyContent::rebuildBuying); });

    timer_ = new QTimer(this);
    timer_->setInterval(kWatchMilliseconds);
    connect(timer_, &QTimer::timeout, this, &ProxyBuyContent::watch);

    rebuildBuying();
    rebuildOffer();
    rebuildProxies();
}

template <class F>
void ProxyBuyContent::later(bool& pending, F rebuild) {
    if (pending) return;
    pending = true;
    QTimer::singleShot(0, this, [this, &pending, rebuild] {
        if (!pending) return;
        (this->*rebuild)();
    });
}

void ProxyBuyContent::setServices(std::optional<std::vector<ServiceInfo>> services) {
    if (services == services_) return;
    services_ = std::move(services);
    rebuildBuying();
}

std::vector<ServiceInfo> ProxyBuyContent::shownServices() const {
    return services_ ? *services_ : model_.setup().servicesOfPicks();
}

void ProxyBuyContent::setHasProxy(bool hasProxy) {
    hasProxy_ = hasProxy;
    modes_->setSelection(hasProxy);
    stack_->setCurrentWidget(hasProxy ? have_ : buying_);
}

void ProxyBuyContent::setMethod(PaymentMethod method) {
    method_ = method;
    rebuildBuying();
}

void ProxyBuyContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;  // the window shown again, not the block
    // Newer catalogues of services and sellers are fetched when the person comes to buy, never
    // before: the app asks its web service nothing at start on its own.
    model_.catalogues().refreshCatalogues();
    setHasProxy(false);
    setMethod(PaymentMethods::preferred());
    model_.clipboardOffer().checkClipboard();
    timer_->start();
}

void ProxyBuyContent::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) timer_->stop();
}

void ProxyBuyContent::watch() {
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) model_.clipboardOffer().checkClipboard();
}

void ProxyBuyContent::rebuildBuying() {
    buyingPending_ = false;
    clearColumn(buyingColumn_);
    payment_ = nullptr;
    countries_ = nullptr;
    const auto services = shownServices();
    const auto countries = BuyingChoices::recommendedCountries(services);
    const auto partners = BuyingChoices::partnersAccepting(model_.partners(), method_);

    auto* servicesRow = new QHBoxLayout;
    servicesRow->setSpacing(12);
    auto* facts = new QVBoxLayout;
    facts->setSpacing(6);
    if (!services.empty()) {
        auto* chips = new QWidget;
        chips->setObjectName("chosenServices");
        auto* flow = new FlowRow(chips, 10, 4);
        flow->setContentsMargins(0, 0, 0, 0);
        flow->addWidget(note(localized("You chose:")));
        for (const auto& service : services) flow->addWidget(new ServiceChip(service));
        facts->addWidget(chips);
    }
    if (!countries.empty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        row->addWidget(note(localized("Recommended countries:")), 0, Qt::AlignVCenter);
        std::string names;
        for (const auto& code : countries) names += (names.empty() ? "" : ", ") + countryName(code);
        countries_ = makeLabel(names, Fonts::text(12, QFont::DemiBold), Palette::primary());
        countries_->setObjectName("recommendedCountries");
        row->addWidget(countries_, 0, Qt::AlignVCenter);
        row->addStretch(1);
        facts->addLayout(row);
    }
    servicesRow->addLayout(facts, 1);
    servicesRow->addSpacing(8);
    auto* filter = new QHBoxLayout;
    filter->setSpacing(8);
    filter->addWidget(note(localized("Pay with")), 0, Qt::AlignVCenter);
    payment_ = new SquareMenu(PaymentMethods::title(method_), [this] {
        std::vector<PopupMenu::Item> items;
        for (const auto method : PaymentMethods::all()) {
            items.push_back({PaymentMethods::title(method), method == method_, [this, method] {
                                 // The menu's action runs inside the button being replaced.
                                 QTimer::singleShot(0, this, [this, method] { setMethod(method); });
                             }});
        }
        return items;
    });
    payment_->setObjectName("paymentMethod");
    filter->addWidget(payment_, 0, Qt::AlignVCenter);
    servicesRow->addLayout(filter);
    servicesRow->setAlignment(filter, Qt::AlignTop);
    servicesRow->setAlignment(facts, Qt::AlignTop);
    buyingColumn_->addLayout(servicesRow);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(10);
    if (partners.empty()) {
        auto* none = new Lead(localized("No seller here takes this way to pay yet."));
        none->setObjectName("noSeller");
        cards->addWidget(none);
    } else {
        for (const auto& partner : partners) cards->addWidget(new PartnerCard(model_, partner, countries), 1, Qt::AlignTop);
        cards->addStretch(0);
    }
    buyingColumn_->addLayout(cards);
    buyingColumn_->addWidget(new Notice(
        Notice::Kind::warning,
        localized("For a given service we recommend a proxy in the country where you already passed verification. "
                  "Proxies are sold by other companies. These are partner links, but Vorlane isn’t responsible for how "
                  "they work or for account blocks.")));
    buyingColumn_->addStretch(1);
}

void ProxyBuyContent::rebuildOffer() {
    offerPending_ = false;
    clearColumn(offer_);
    if (const auto& found = model_.clipboardProxy()) {
        auto* banner = new ClipboardBanner(model_, *found);
        banner->setObjectName("clipboardBanner");
        offer_->addWidget(banner);
    }
}

void ProxyBuyContent::rebuildProxies() {
    proxiesPending_ = false;
    clearColumn(proxies_);
    const auto& proxies = model_.profile().proxies;
    if (proxies.empty()) return;
    auto* card = new Card;
    card->setObjectName("proxyList");
    bool first = true;
    for (const auto& proxy : proxies) {
        if (!first) card->body()->addWidget(new RowDivider);
        first = false;
        auto* line = new QWidget;
        line->setFixedHeight(40);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(12, 0, 12, 0);
        row->setSpacing(10);
        const auto health = model_.proxies().health(proxy.id);
        row->addWidget(new ProxyBadge(ProxyLines::badge(health), 24), 0, Qt::AlignVCenter);
        row->addWidget(makeLabel(proxy.name, Fonts::text(12, QFont::Medium), Palette::primary()), 0, Qt::AlignVCenter);
        row->addStretch(1);
        // The exit address last seen, else where the proxy is.
        const std::string where = health && health->ip ? *health->ip : proxy.host + ":" + std::to_string(proxy.port);
        auto* exit = makeLabel(where, Fonts::mono(11), Palette::secondary());
        exit->setObjectName("exitAddress");
        row->addWidget(exit, 0, Qt::AlignVCenter);
        card->body()->addWidget(line);
    }
    proxies_->addWidget(card);
}

void ProxyBuyContent::openAddSheet() {
    if (adding_) return;
    adding_ = new AddProxySheet(model_, this);
    connect(adding_, &QDialog::finished, this, [this] {
        adding_->deleteLater();
        adding_ = nullptr;
    });
    adding_->open();
}

std::vector<PartnerCard*> ProxyBuyContent::partnerCards() const {
    auto found = buying_->findChildren<PartnerCard*>();
    return {found.begin(), found.end()};
}

std::vector<ServiceChip*> ProxyBuyContent::chips() const {
    auto found = buying_->findChildren<ServiceChip*>();
    return {found.begin(), found.end()};
}

AddProxySheet* ProxyBuyContent::addSheet() const { return adding_; }

QWidget* ProxyBuyContent::banner() const {
    return offer_->count() > 0 ? offer_->itemAt(0)->widget() : nullptr;
}

QWidget* ProxyBuyContent::proxyCard() const {
    return proxies_->count() > 0 ? proxies_->itemAt(0)->widget() : nullptr;
}

}  // namespace vorlane
