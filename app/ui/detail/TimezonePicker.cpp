#include "app/ui/detail/TimezonePicker.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimeZone>
#include <QVBoxLayout>

#include "app/services/Texts.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/PaintedList.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/PlainButton.h"
#include "app/ui/kit/SquareField.h"
#include "app/ui/kit/Symbol.h"
#include "app/ui/kit/SymbolMark.h"
#include "engine/model/TimezoneChoice.h"
#include "platform/Clock.h"

namespace vorlane {
namespace {
constexpr int kRowHeight = 30;
// Inline in a pane, the card is tall enough for its list to show eight zones under the search
// field, the two fixed rows and the note.
constexpr int kInlineHeight = 410;

Date now() { return platform::SystemClock::shared().now(); }

// A fixed row: title, caption detail, and the check mark when chosen.
PlainButton* fixedRow(const std::string& title, const std::string& detail, bool checked) {
    auto* row = new PlainButton;
    row->setFixedHeight(kRowHeight);
    row->row()->setContentsMargins(8, 0, 8, 0);
    row->row()->setSpacing(6);
    row->row()->addWidget(makeLabel(title, Fonts::text(12), Palette::primary()));
    row->row()->addWidget(makeLabel(detail, Fonts::text(11), Palette::secondary()), 1);
    if (checked) row->row()->addWidget(new SymbolMark("checkmark", 12, Palette::accent()));
    return row;
}
}  // namespace

std::string systemZone() {
    const QByteArray id = QTimeZone::systemTimeZoneId();
    return id.isEmpty() ? std::string("UTC") : id.toStdString();
}

TimezonePicker::TimezonePicker(Choice choice, bool inline_, std::function<void()> onFollow,
                               std::function<void(const std::optional<std::string>&)> onPick, const std::string& query,
                               QWidget* parent)
    : QWidget(parent), choice_(std::move(choice)), onFollow_(std::move(onFollow)), onPick_(std::move(onPick)) {
    auto* column = new QVBoxLayout(this);
    const int padding = inline_ ? 8 : 12;
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(8);
    if (inline_) {
        setFixedHeight(kInlineHeight);
    } else {
        setFixedSize(340, 360);
    }

    search_ = new SquareField(localized("City or UTC+4"), false);
    search_->setObjectName("zoneSearch");
    search_->setValue(query);
    column->addWidget(search_);

    const Date moment = now();
    const std::string exitDetail =
        choice_.exitZone ? TimezoneChoice::cityName(*choice_.exitZone) + " " + TimezoneChoice::offsetLabel(*choice_.exitZone, moment)
                         : localized("after the proxy check");
    auto* follow = fixedRow(localized("Proxy exit"), exitDetail, choice_.follows);
    follow->setObjectName("proxyExit");
    connect(follow, &QAbstractButton::clicked, this, &TimezonePicker::clickFollow);
    column->addWidget(follow);
    auto* system = fixedRow(localized("System default"), systemZone(), systemChecked());
    system->setObjectName("systemDefault");
    connect(system, &QAbstractButton::clicked, this, &TimezonePicker::clickSystem);
    column->addWidget(system);

    list_ = new PaintedList(kRowHeight, [this](QPainter& painter, const QRect& box, int index) {
        const auto row = static_cast<std::size_t>(index);
        const QRect inner = box.adjusted(8, 0, -8, 0);
        const QString city = QString::fromStdString(TimezoneChoice::cityName(zones_[row]));
        painter.setFont(Fonts::text(12));
        painter.setPen(Palette::primary());
        const int cityWidth = painter.fontMetrics().horizontalAdvance(city);
        painter.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft, city);
        const bool checked = checkedZoneRow() == row;
        const int right = checked ? 20 : 0;
        painter.setFont(Fonts::mono(11));
        const QString label = QString::fromStdString(labels_[row]);
        const int labelWidth = painter.fontMetrics().horizontalAdvance(label);
        painter.setPen(Palette::secondary());
        painter.drawText(inner.adjusted(0, 0, -right, 0), Qt::AlignVCenter | Qt::AlignRight, label);
        painter.setFont(Fonts::text(11));
        const QRect detailBox = inner.adjusted(cityWidth + 6, 0, -(right + labelWidth + 6), 0);
        painter.drawText(detailBox, Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(QString::fromStdString(zones_[row]), Qt::ElideRight, detailBox.width()));
        if (checked) Symbol::paint(painter, QRectF(inner.right() - 14, inner.top(), 14, inner.height()), "checkmark", 12, Palette::accent()());
    });
    list_->setObjectName("zones");
    column->addWidget(list_, 1);
    column->addWidget(makeLabel(localized("Kicks in when you open the app from Vorlane. Already running? Relaunch it."),
                                Fonts::text(11), Palette::secondary(), true));

    connect(search_, &QLineEdit::textChanged, this, [this] { filter(); });
    connect(list_, &PaintedList::clicked, this, [this](int index) { clickZone(static_cast<std::size_t>(index)); });
}

void TimezonePicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ensureListed();
    // Opened, it is ready for a city to be typed.
    search_->setFocus(Qt::PopupFocusReason);
}

void TimezonePicker::filter() const {
    filtered_ = true;
    const Date moment = now();
    zones_ = TimezoneChoice::search(search_->value(), moment);
    labels_.clear();
    labels_.reserve(zones_.size());
    for (const auto& zone : zones_) labels_.push_back(TimezoneChoice::offsetLabel(zone, moment));
    list_->setCount(static_cast<int>(zones_.size()));
}

std::optional<std::size_t> TimezonePicker::checkedZoneRow() const {
    ensureListed();
    if (choice_.follows || !choice_.selection) return std::nullopt;
    for (std::size_t i = 0; i < zones_.size(); ++i) {
        if (zones_[i] == *choice_.selection) return i;
    }
    return std::nullopt;
}

void TimezonePicker::clickFollow() {
    if (onFollow_) onFollow_();
}
void TimezonePicker::clickSystem() {
    if (onPick_) onPick_(std::nullopt);
}
void TimezonePicker::clickZone(std::size_t row) {
    ensureListed();
    if (row < zones_.size() && onPick_) onPick_(zones_[row]);
}

}  // namespace vorlane
