#include "app/ui/protection/ProtectionRow.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/Symbol.h"

namespace vorlane {
namespace {

constexpr int kRowSide = 16;
constexpr int kRowAbove = 12;
constexpr int kProtectionRowSpacing = 12;
constexpr int kRowTextSpacing = 2;
constexpr int kRowMinimumGap = 8;
constexpr double kLevelSymbolSize = 11;

}  // namespace

LevelMark levelMark(ProtectionItem::Level level) {
    switch (level) {
        case ProtectionItem::Level::ok: return {Palette::lime()(), "checkmark", Palette::onLime()()};
        case ProtectionItem::Level::unknown: return {Palette::grey()(), "questionmark", Qt::white};
        case ProtectionItem::Level::warning: return {Palette::amber()(), "exclamationmark", Palette::onLime()()};
        case ProtectionItem::Level::bad: return {Palette::red()(), "xmark", Qt::white};
    }
    return {Palette::grey()(), "questionmark", Qt::white};
}

LevelSquare::LevelSquare(ProtectionItem::Level level, QWidget* parent) : QWidget(parent), level_(level) {
    setFixedSize(ProtectionRow::kMarkSize, ProtectionRow::kMarkSize);
}

void LevelSquare::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const LevelMark mark = levelMark(level_);
    painter.fillRect(rect(), mark.square);
    Symbol::paint(painter, QRectF(rect()), mark.symbol, kLevelSymbolSize, mark.symbolColour);
}

ProtectionRow::ProtectionRow(const ProtectionItem& item, std::function<void(const ProtectionAction&)> perform, QWidget* parent)
    : QWidget(parent), item_(item) {
    setObjectName("protectionRow");
    setMinimumHeight(kMinimumHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kRowSide, kRowAbove, kRowSide, kRowAbove);
    row->setSpacing(kProtectionRowSpacing);
    row->addWidget(new LevelSquare(item.level, this), 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(kRowTextSpacing);
    auto* title = makeLabel(item.title, Fonts::text(13, QFont::DemiBold), Palette::primary(), true);
    title->setObjectName("rowTitle");
    texts->addWidget(title);
    if (!item.detail.empty()) {
        auto* detail = makeLabel(item.detail, Fonts::text(11), Palette::secondary(), true);
        detail->setObjectName("rowDetail");
        texts->addWidget(detail);
    }
    row->addLayout(texts, 1);
    row->addSpacing(kRowMinimumGap);

    if (item.hasSecondary()) {
        secondary_ = new SquareButton(*item.secondaryTitle, {}, this);
        secondary_->setObjectName("secondaryAction");
        const ProtectionAction action = *item.secondary;
        connect(secondary_, &QAbstractButton::clicked, this, [perform, action] { perform(action); });
        row->addWidget(secondary_, 0, Qt::AlignVCenter);
    }
    if (item.hasAction()) {
        ButtonFlags flags;
        flags.prominent = item.level == ProtectionItem::Level::bad;
        main_ = new SquareButton(*item.actionTitle, flags, this);
        main_->setObjectName("mainAction");
        const ProtectionAction action = *item.action;
        connect(main_, &QAbstractButton::clicked, this, [perform, action] { perform(action); });
        row->addWidget(main_, 0, Qt::AlignVCenter);
    }
}

}  // namespace vorlane
