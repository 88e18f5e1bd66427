#include "app/ui/setup/ProxyStage.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/TextViews.h"
#include "app/ui/setup/ClipboardBanner.h"
#include "app/ui/setup/SetupParts.h"
#include "app/ui/setup/StageColumn.h"

namespace vorlane {
ProxyScreen::ProxyScreen(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("proxyScreen");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(new SetupTitle(model_, localized("Connect a proxy")));
    column->addWidget(new Lead(localized(
        "Every site sees your computer’s IP address and tells from it which country you’re in. Frequent changes of the "
        "address can trigger extra checks.\nVorlane lets you fix one address that doesn’t change, wherever you are. You "
        "can buy such an address or use one you already have. A proxy doesn’t replace a VPN, often they work together: "
        "you → VPN → fixed proxy → site.")));
    auto* standIn = new Notice(Notice::Kind::info,
                               localized("Buying a proxy from partner sellers inside Vorlane comes with a later version. "
                                         "Already have one? Copy its line (for example host:port:login:password) and "
                                         "Vorlane offers to add it here."));
    standIn->setObjectName("buyingStandIn");
    column->addWidget(standIn);
    offer_ = new QVBoxLayout;
    offer_->setSpacing(0);
    column->addLayout(offer_);
    proxies_ = new QVBoxLayout;
    proxies_->setSpacing(0);
    column->addLayout(proxies_);
    nav_ = new SetupNav(model_, localized("Next"));
    column->addWidget(nav_);

    for (auto signal : {&AppModel::clipboardProxyChanged, &AppModel::profileChanged, &AppModel::statusChanged}) {
        connect(&model_, signal, this, &ProxyScreen::scheduleRefresh);
    }
    refresh();
    // On screen: one look now, then every 1.5 s while the app is the active one.
    model_.clipboardOffer().checkClipboard();
    timer_ = new QTimer(this);
    timer_->setInterval(kWatchMilliseconds);
    connect(timer_, &QTimer::timeout, this, &ProxyScreen::watch);
    timer_->start();
}

void ProxyScreen::watch() {
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) model_.clipboardOffer().checkClipboard();
}

void ProxyScreen::scheduleRefresh() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (pending_) refresh();
    });
}

void ProxyScreen::refresh() {
    pending_ = false;
    clearColumn(offer_);
    if (const auto& found = model_.clipboardProxy()) offer_->addWidget(new ClipboardBanner(model_, *found));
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
        row->addWidget(makeLabel(proxy.name, Fonts::text(12, QFont::Medium), Palette::primary()), 0, Qt::AlignVCenter);
        row->addStretch(1);
        // The exit address last seen, else where the proxy is.
        const auto health = model_.proxies().health(proxy.id);
        const std::string where = health && health->ip ? *health->ip : proxy.host + ":" + std::to_string(proxy.port);
        row->addWidget(makeLabel(where, Fonts::mono(11), Palette::secondary()), 0, Qt::AlignVCenter);
        card->body()->addWidget(line);
    }
    proxies_->addWidget(card);
}

}  // namespace vorlane
