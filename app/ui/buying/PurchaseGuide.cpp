#include "app/ui/buying/PurchaseGuide.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/model/proxies/ProxyTexts.h"
#include "app/services/LocaleNames.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/FlowRow.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Symbol.h"

namespace vorlane {
namespace {

constexpr int kInset = 12;
constexpr int kSpacing = 10;
constexpr int kBadge = 24;
constexpr int kArrowDrop = 4;

QWidget* badge(int number) {
    auto* label = new QLabel(QString::number(number));
    label->setObjectName("stepNumber");
    label->setFixedSize(kBadge, kBadge);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(Fonts::text(13, QFont::Bold));
    label->setAutoFillBackground(true);
    Appearance::setColours(*label, {{QPalette::Window, Palette::lime()}, {QPalette::WindowText, Palette::onLime()}});
    return label;
}

QLabel* detail(const std::string& text) {
    return makeLabel(text, Fonts::text(13), Palette::secondary(), true);
}

// A number badge beside its title and detail.
QWidget* step(int number, const std::string& title, QWidget* body) {
    auto* widget = new QWidget;
    widget->setObjectName(QString("step%1").arg(number));
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);
    row->addWidget(badge(number), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* heading = makeLabel(title, Fonts::text(14, QFont::DemiBold), Palette::primary(), true);
    heading->setObjectName("stepTitle");
    column->addWidget(heading);
    column->addWidget(body);
    column->addStretch(1);
    row->addLayout(column, 1);
    return widget;
}

QWidget* arrow() {
    auto* label = new QLabel(Symbol::glyph("arrow.right"));
    label->setObjectName("stepArrow");
    label->setFont(Fonts::symbol(13));
    label->setContentsMargins(0, kArrowDrop, 0, 0);
    setTextColour(label, Palette::secondary());
    return label;
}

}  // namespace

CountryChip::CountryChip(const std::string& code, QWidget* parent) : QWidget(parent), code_(code) {
    setObjectName(QString::fromStdString("chip-" + code));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(5);
    if (const auto flag = Flag::emoji(code)) {
        auto* mark = makeLabel(*flag, Fonts::emoji(13), Palette::primary());
        mark->setObjectName("flag");
        row->addWidget(mark, 0, Qt::AlignVCenter);
    }
    auto* name = makeLabel(countryName(code), Fonts::text(14, QFont::DemiBold), Palette::primary());
    name->setObjectName("name");
    row->addWidget(name, 0, Qt::AlignVCenter);
}

void CountryChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::cardBackground()());
    paintHairlineBox(painter, rect(), Palette::withOpacity(Palette::accent()(), 0.60));
}

PurchaseGuide::PurchaseGuide(const std::vector<std::string>& countries, QWidget* parent) : QWidget(parent) {
    setObjectName("purchaseGuide");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kInset, kInset, kInset, kInset);
    row->setSpacing(kSpacing);

    auto* second = new QWidget;
    second->setObjectName("countryBlock");
    auto* block = new QVBoxLayout(second);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(6);
    if (!countries.empty()) {
        auto* chips = new QWidget;
        chips->setObjectName("chips");
        auto* flow = new FlowRow(chips, 6, 4);
        flow->setContentsMargins(0, 0, 0, 0);
        for (const auto& code : countries) flow->addWidget(new CountryChip(code));
        block->addWidget(chips);
        block->addWidget(detail(localized("Or the country where your accounts passed verification. Protocol: SOCKS5 or "
                                          "HTTP, both work, SOCKS5 is better.")));
    } else {
        block->addWidget(detail(localized("The country where your accounts passed verification. Protocol: SOCKS5 or "
                                          "HTTP, both work, SOCKS5 is better.")));
    }

    // Each step takes an equal share of the width; the arrows only their own.
    row->addWidget(step(1, localized("Sign up and buy a static proxy"),
                        detail(localized("Types: ISP Proxies, Static residential, Dedicated or Premium. Not rotating "
                                         "ones: their address keeps changing."))),
                   1, Qt::AlignTop);
    row->addWidget(arrow(), 0, Qt::AlignTop);
    row->addWidget(step(2, localized("Choose the country and protocol"), second), 1, Qt::AlignTop);
    row->addWidget(arrow(), 0, Qt::AlignTop);
    row->addWidget(step(3, localized("Copy the proxy line"),
                        detail(localized("In the seller’s dashboard copy the line like host:port:login:password. "
                                         "Vorlane notices it and adds it in one click."))),
                   1, Qt::AlignTop);
}

std::vector<CountryChip*> PurchaseGuide::chips() const {
    std::vector<CountryChip*> found;
    for (auto* chip : findChildren<CountryChip*>()) found.push_back(chip);
    return found;
}

void PurchaseGuide::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor accent = Palette::accent()();
    painter.fillRect(rect(), Palette::withOpacity(accent, 0.08));
    paintHairlineBox(painter, rect(), Palette::withOpacity(accent, 0.30));
}

}  // namespace vorlane
