#include "app/ui/setup/GoalsStage.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/Symbol.h"
#include "app/ui/kit/TextViews.h"
#include "app/ui/setup/SetupParts.h"

namespace vorlane {
namespace {

constexpr int kCardPadding = 14;
constexpr int kCardGap = 14;
constexpr int kSquare = 40;
constexpr int kCheckWidth = 16;
constexpr int kTextGap = 3;
constexpr int kMinimumSpace = 8;

QFont titleFont() { return Fonts::text(14, QFont::DemiBold); }
QFont detailFont() { return Fonts::text(12); }

int wrappedHeight(const QString& text, const QFont& font, int width) {
    return QFontMetrics(font).boundingRect(QRect(0, 0, std::max(width, 1), 100000), Qt::TextWordWrap, text).height();
}

}  // namespace

std::string GoalText::icon(SetupGoal goal) {
    switch (goal) {
        case SetupGoal::oneCountry: return "mappin.and.ellipse";
        case SetupGoal::aroundVPN: return "arrow.triangle.branch";
        case SetupGoal::block: return "nosign";
    }
    return {};
}

std::string GoalText::title(SetupGoal goal) {
    switch (goal) {
        case SetupGoal::oneCountry: return localized("Give some apps and sites one country and time zone");
        case SetupGoal::aroundVPN: return localized("Let some apps or sites skip the VPN");
        case SetupGoal::block: return localized("Keep an app offline");
    }
    return {};
}

std::string GoalText::detail(SetupGoal goal) {
    switch (goal) {
        case SetupGoal::oneCountry:
            return localized("I travel or switch VPNs, so apps and sites shouldn’t see my IP address keep changing");
        case SetupGoal::aroundVPN:
            return localized("Local sites may not work over a VPN, so they’ll go directly over Wi‑Fi or Ethernet");
        case SetupGoal::block:
            return localized("The app won’t have internet access, for example so it can’t update or send data");
    }
    return {};
}

std::string GoalText::effect(SetupGoal goal) {
    switch (goal) {
        case SetupGoal::oneCountry: return localized("Always see one country and time zone");
        case SetupGoal::aroundVPN: return localized("Go around the VPN, directly over Wi‑Fi or Ethernet");
        case SetupGoal::block: return localized("Not allowed to go online");
    }
    return {};
}

GoalCard::GoalCard(SetupGoal goal, QWidget* parent)
    : QAbstractButton(parent), goal_(goal), title_(QString::fromStdString(GoalText::title(goal))),
      detail_(QString::fromStdString(GoalText::detail(goal))) {
    setObjectName(QString::fromLatin1(rawValue(goal).data(), static_cast<int>(rawValue(goal).size())));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title_);
    setAccessibleDescription(detail_);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QRect GoalCard::textColumn(int width) const {
    const int left = kCardPadding + kSquare + kCardGap;
    const int right = kCardPadding + kCheckWidth + kMinimumSpace;
    return {left, kCardPadding, std::max(1, width - left - right), 0};
}

int GoalCard::textHeight(int width) const {
    const int column = textColumn(width).width();
    return wrappedHeight(title_, titleFont(), column) + kTextGap + wrappedHeight(detail_, detailFont(), column);
}

int GoalCard::heightForWidth(int width) const {
    return 2 * kCardPadding + std::max(kSquare, textHeight(width));
}

QSize GoalCard::sizeHint() const { return {480, heightForWidth(480)}; }
QSize GoalCard::minimumSizeHint() const { return {240, heightForWidth(240)}; }

void GoalCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool ticked = isChecked();
    painter.fillRect(rect(), Palette::cardBackground()());
    // The symbol on its square.
    const QRect square(kCardPadding, kCardPadding, kSquare, kSquare);
    painter.fillRect(square, ticked ? Palette::lime() : Palette::primary(0.06));
    Symbol::paint(painter, square, GoalText::icon(goal_), 18, ticked ? Palette::onLime() : Palette::primary());
    // Title over its wrapping detail.
    const QRect column = textColumn(width());
    painter.setFont(titleFont());
    painter.setPen(Palette::primary());
    const int titleHeight = wrappedHeight(title_, titleFont(), column.width());
    painter.drawText(QRect(column.left(), column.top(), column.width(), titleHeight),
                     Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, title_);
    painter.setFont(detailFont());
    painter.setPen(Palette::secondary());
    painter.drawText(QRect(column.left(), column.top() + titleHeight + kTextGap, column.width(), height()),
                     Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, detail_);
    // The check box at the top right.
    const QRect check(width() - kCardPadding - kCheckWidth, kCardPadding, kCheckWidth,
                      QFontMetrics(titleFont()).height());
    Symbol::paint(painter, check, ticked ? "checkmark.square.fill" : "square", 16,
                  ticked ? Palette::accent() : Palette::secondary());
    // The edge: 2 px accent when ticked, a faint hairline otherwise; keyboard focus shows as
    // the accent edge, half strength, when unticked.
    if (ticked) {
        painter.fillRect(QRect(0, 0, width(), 2), Palette::accent()());
        painter.fillRect(QRect(0, height() - 2, width(), 2), Palette::accent()());
        painter.fillRect(QRect(0, 0, 2, height()), Palette::accent()());
        painter.fillRect(QRect(width() - 2, 0, 2, height()), Palette::accent()());
    } else {
        paintHairlineBox(painter, rect(), hasFocus() ? Palette::withOpacity(Palette::accent(), 0.7) : Palette::primary(0.10));
    }
    if (ticked && hasFocus()) paintHairlineBox(painter, rect().adjusted(3, 3, -3, -3), Palette::withOpacity(Palette::accent()(), 0.5));
}

GoalPicker::GoalPicker(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("goalPicker");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    title_ = new SetupTitle(model_, localized("First steps"), 3);
    column->addWidget(title_);
    column->addWidget(new Lead(localized("Vorlane can control how apps and sites go online. If you travel, use a VPN and "
                                         "often change countries, apps notice it and may block your account. Such apps "
                                         "are better added to a group and given one country and time zone.")));
    auto* cards = new QVBoxLayout;
    cards->setSpacing(10);
    for (const auto goal : {SetupGoal::oneCountry, SetupGoal::aroundVPN, SetupGoal::block}) {
        auto* card = new GoalCard(goal, this);
        connect(card, &QAbstractButton::clicked, this, [this, goal] { toggle(goal); });
        cards->addWidget(card);
    }
    column->addLayout(cards);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    skip_ = new SquareButton(localized("Skip"));
    skip_->setObjectName("skip");
    continue_ = new SquareButton(localized("Continue"), {.prominent = true});
    continue_->setObjectName("continue");
    connect(skip_, &QAbstractButton::clicked, this, [this] {
        // An empty choice (not an absent one), then the setup closes.
        model_.setupGoals.set(std::set<SetupGoal>{});
        model_.setup().dismissSetup();
    });
    connect(continue_, &QAbstractButton::clicked, this, [this] {
        if (!picked_.empty()) model_.setup().chooseSetupGoals(picked_);
    });
    buttons->addWidget(skip_);
    buttons->addWidget(continue_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    if (const auto& stored = model_.setupGoals()) picked_ = *stored;
    showPicked();
}

void GoalPicker::toggle(SetupGoal goal) {
    if (!picked_.erase(goal)) picked_.insert(goal);
    showPicked();
}

GoalCard* GoalPicker::card(SetupGoal goal) const {
    for (auto* each : findChildren<GoalCard*>()) {
        if (each->goal() == goal) return each;
    }
    return nullptr;
}

void GoalPicker::showPicked() {
    for (auto* each : findChildren<GoalCard*>()) each->setChecked(picked_.contains(each->goal()));
    title_->setTotal(picked_.contains(SetupGoal::oneCountry) ? 4 : 3);
    continue_->setEnabled(!picked_.empty());
}

}  // namespace vorlane
