#include "app/ui/buying/PartnerCard.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/ui/buying/PartnerText.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/HelpButton.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/Tag.h"

namespace vorlane {

namespace {

constexpr int kPadding = 14;

TagLook roleLook(bool recommended) {
    TagLook look;
    look.font = Fonts::mono(10, QFont::Bold);
    look.text = recommended ? Palette::onLime() : Palette::secondary();
    look.fill = recommended ? Palette::lime() : Palette::primary(0.07);
    return look;
}

}  // namespace

PartnerCard::PartnerCard(AppModel& model, Partner partner, std::vector<std::string> countries, QWidget* parent)
    : QWidget(parent), model_(model), partner_(std::move(partner)), countries_(std::move(countries)) {
    setObjectName("partnerCard");
    setMinimumHeight(kMinimumHeight);
    setMaximumWidth(kMaximumWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(8);

    auto* tagRow = new QHBoxLayout;
    tagRow->setSpacing(4);
    tag_ = new Tag(QString::fromStdString(Partner::roleTitle(partner_.role)).toUpper().toStdString(),
                   roleLook(partner_.recommended));
    tag_->setObjectName("roleTag");
    tagRow->addWidget(tag_);
    tagRow->addStretch(1);
    column->addLayout(tagRow);

    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* name = makeLabel(partner_.name, Fonts::text(16, QFont::Bold), Palette::primary());
    name->setObjectName("partnerName");
    names->addWidget(name);
    auto* kindRow = new QHBoxLayout;
    kindRow->setSpacing(4);
    auto* kind = makeLabel(PartnerText::kindTitle(partner_.kind), Fonts::text(11), Palette::secondary());
    kind->setObjectName("kindTitle");
    kindRow->addWidget(kind, 0, Qt::AlignVCenter);
    kind_ = new HelpButton(PartnerText::kindDetail(partner_.kind));
    kind_->setOpensBelow(true);
    kindRow->addWidget(kind_, 0, Qt::AlignVCenter);
    kindRow->addStretch(1);
    names->addLayout(kindRow);
    column->addLayout(names);

    column->addStretch(1);
    auto* price = makeLabel(PartnerText::price(partner_), Fonts::mono(13, QFont::DemiBold), Palette::primary());
    price->setObjectName("price");
    column->addWidget(price);
    buy_ = new SquareButton(localized("Buy"), ButtonFlags{partner_.recommended, false, false, false});
    buy_->setObjectName("buy");
    buy_->setStretch(true);
    connect(buy_, &QAbstractButton::clicked, this, &PartnerCard::buy);
    column->addWidget(buy_);
}

QColor PartnerCard::borderColor() const { return partner_.recommended ? Palette::accent() : Palette::primary(0.10); }

void PartnerCard::buy() {
    model_.setup().setPurchaseCountries(countries_);
    model_.purchase.set(partner_);
}

void PartnerCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::cardBackground()());
    if (borderWidth() == 1) {
        paintHairlineBox(painter, rect(), borderColor());
        return;
    }
    const int w = borderWidth();
    const QRect r = rect();
    const QColor c = borderColor();
    painter.fillRect(QRect(r.left(), r.top(), r.width(), w), c);
    painter.fillRect(QRect(r.left(), r.bottom() - w + 1, r.width(), w), c);
    painter.fillRect(QRect(r.left(), r.top(), w, r.height()), c);
    painter.fillRect(QRect(r.right() - w + 1, r.top(), w, r.height()), c);
}

}  // namespace vorlane
