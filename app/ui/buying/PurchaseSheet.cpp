#include "app/ui/buying/PurchaseSheet.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/buying/AddressPage.h"
#include "app/ui/buying/PurchaseGuide.h"
#include "app/ui/buying/WebRules.h"
#include "app/ui/feedback/FeedbackSheet.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/AskButton.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SheetWindow.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/Symbol.h"
#include "app/ui/setup/ClipboardBanner.h"

namespace vorlane {
namespace {

constexpr int kMargin = 10;
constexpr int kToolbarSpacing = 8;
constexpr int kFieldInset = 10;
constexpr int kFieldSpacing = 6;
constexpr int kLockPixels = 11;
constexpr int kHostPixels = 12;

SquareButton* symbolButton(const char* name, const char* symbol) {
    auto* button = new SquareButton("", {.borderless = true});
    button->setObjectName(name);
    button->setSymbol(symbol);
    return button;
}

}  // namespace

AddressField::AddressField(QWidget* parent) : QWidget(parent) {
    setObjectName("addressField");
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void AddressField::present(const QString& host, bool secure, const QUrl& whole) {
    host_ = host;
    secure_ = secure;
    setToolTip(whole.isEmpty() ? QString() : whole.toString());
    update();
}

QSize AddressField::sizeHint() const { return {320, kHeight}; }
QSize AddressField::minimumSizeHint() const { return {80, kHeight}; }

void AddressField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::primary(0.06));
    const QRectF lock(kFieldInset, 0, kLockPixels + 2, height());
    Symbol::paint(painter, lock, lockSymbol(), kLockPixels, secure_ ? Palette::secondary() : Palette::red());
    const double x = lock.right() + kFieldSpacing;
    const QRectF text(x, 0, std::max(0.0, width() - x - kFieldInset), height());
    painter.setFont(Fonts::mono(kHostPixels));
    painter.setPen(Palette::primary());
    const QString shown = painter.fontMetrics().elidedText(host_, Qt::ElideRight, static_cast<int>(text.width()));
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

PurchaseSheet::PurchaseSheet(AppModel& model, QUrl partnerUrl, const WebPageFactory& pages, QWidget* parent)
    : QDialog(parent), model_(model), partnerUrl_(std::move(partnerUrl)) {
    setObjectName("purchaseSheet");
    makeSheet(*this);
    setWindowTitle(QString::fromStdString(localized("Buy a proxy")));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(kIdealWidth, kIdealHeight);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    toolbar->setSpacing(kToolbarSpacing);
    back_ = symbolButton("back", "chevron.left");
    forward_ = symbolButton("forward", "chevron.right");
    reload_ = symbolButton("reload", "arrow.clockwise");
    address_ = new AddressField;
    open_ = new SquareButton(localized("Open in browser"));
    open_->setObjectName("openInBrowser");
    done_ = new SquareButton(localized("Done"), {.prominent = true});
    done_->setObjectName("done");
    for (QWidget* item : std::initializer_list<QWidget*>{back_, forward_, reload_}) toolbar->addWidget(item);
    toolbar->addWidget(address_, 1);
    toolbar->addWidget(open_);
    // Always here: with a Russian interface it opens the maker's bot, else the feedback form.
    auto* ask = new AskButton([this] { presentFeedbackSheet(this, model_); });
    ask->setObjectName("ask");
    toolbar->addWidget(ask);
    toolbar->addWidget(done_);
    column->addLayout(toolbar);

    guide_ = new PurchaseGuide(model_.setup().purchaseCountries());
    auto* guideRow = new QHBoxLayout;
    guideRow->setContentsMargins(kMargin, 0, kMargin, kMargin);
    guideRow->addWidget(guide_);
    column->addLayout(guideRow);

    auto* divider = new QWidget;
    divider->setObjectName("divider");
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    Appearance::setColours(*divider, {{QPalette::Window, Palette::primary(0.10)}});
    column->addWidget(divider);

    UrlOpener& urls = model_.appServices().urls;
    page_ = pages ? pages(urls, this) : nullptr;
    if (!page_) page_ = new AddressPage(urls, this);
    page_->setObjectName("sellerPage");
    column->addWidget(page_, 1);

    offer_ = new QVBoxLayout;
    offer_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(offer_);

    connect(back_, &QAbstractButton::clicked, page_, &WebPageView::back);
    connect(forward_, &QAbstractButton::clicked, page_, &WebPageView::forward);
    connect(reload_, &QAbstractButton::clicked, page_, &WebPageView::reload);
    connect(open_, &QAbstractButton::clicked, this, &PurchaseSheet::openInBrowser);
    connect(done_, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(page_, &WebPageView::stateChanged, this, &PurchaseSheet::syncToolbar);
    connect(&model_, &AppModel::clipboardProxyChanged, this, &PurchaseSheet::showOffer);
    syncToolbar();
    showOffer();

    // Every second while the sheet is open, whether or not the app is the active one: the line
    // is usually copied in the seller's page inside the sheet.
    watch_ = new QTimer(this);
    watch_->setInterval(kWatchMilliseconds);
    connect(watch_, &QTimer::timeout, this, &PurchaseSheet::watch);
    watch_->start();
    watch();
}

const char* PurchaseSheet::reloadSymbol() const { return page_->loading() ? "xmark" : "arrow.clockwise"; }

void PurchaseSheet::watch() { model_.clipboardOffer().checkClipboard(); }

void PurchaseSheet::openInBrowser() {
    if (const auto address = browserAddress(page_->url(), partnerUrl_)) {
        model_.appServices().urls.open(address->toString(QUrl::FullyEncoded).toStdString());
    }
}

void PurchaseSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Once per sheet: coming back on screen never takes the page back to the seller's address.
    if (loadAsked_) return;
    loadAsked_ = true;
    page_->load(partnerUrl_);
}

void PurchaseSheet::syncToolbar() {
    back_->setEnabled(page_->canGoBack());
    forward_->setEnabled(page_->canGoForward());
    reload_->setSymbol(reloadSymbol());
    address_->present(shownHost(page_->url(), partnerUrl_), page_->secure(), page_->url());
}

void PurchaseSheet::showOffer() {
    // Later: the banner's own button may be what changed the offer.
    if (banner_) {
        banner_->hide();
        banner_->deleteLater();
        banner_ = nullptr;
    }
    if (const auto& found = model_.clipboardProxy()) {
        banner_ = new ClipboardBanner(model_, *found);
        offer_->addWidget(banner_);
    }
}

}  // namespace vorlane
