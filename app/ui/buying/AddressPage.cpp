#include "app/ui/buying/AddressPage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/services/DesktopServices.h"
#include "app/services/Texts.h"
#include "app/ui/buying/WebRules.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"

namespace vorlane {

AddressPage::AddressPage(UrlOpener& urls, QWidget* parent) : WebPageView(parent), urls_(urls) {
    setObjectName("addressPage");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    // Across the whole width, centred inside: a wrapping label given only its own width is cut.
    auto* lead = makeLabel(localized("The seller’s site opens in your browser."), Fonts::text(14, QFont::DemiBold),
                           Palette::primary(), true);
    lead->setAlignment(Qt::AlignHCenter);
    column->addWidget(lead);
    shown_ = makeLabel("", Fonts::mono(12), Palette::secondary());
    shown_->setObjectName("address");
    shown_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(shown_, 0, Qt::AlignHCenter);
    open_ = new SquareButton(localized("Open in browser"), {.prominent = true});
    open_->setObjectName("openAddress");
    connect(open_, &QAbstractButton::clicked, this, [this] {
        if (const auto address = browserAddress(QUrl(), address_)) urls_.open(address->toString().toStdString());
    });
    column->addWidget(open_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void AddressPage::load(const QUrl& url) {
    if (!address_.isEmpty()) return;
    address_ = url;
    shown_->setText(url.toString());
    open_->setEnabled(browserAddress(QUrl(), url).has_value());
}

}  // namespace vorlane
