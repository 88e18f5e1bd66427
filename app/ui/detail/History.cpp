#include "app/ui/detail/History.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/kit/ActivityStrip.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/PlainButton.h"

namespace vorlane {
namespace {
constexpr int kDayBars = 48;        // half an hour each
constexpr int kMinutesPerBar = 30;
constexpr std::size_t kJournalLines = 5;

// The strip follows the history: it reads its bars again at every status the model takes in.
class DayStrip : public ActivityStrip {
public:
    DayStrip(AppModel& model, const Uuid& id, bool shared)
        : ActivityStrip(model.history().bars(id, kDayBars, kMinutesPerBar, shared, model.now())) {
        setFixedHeight(36);
        connect(&model, &AppModel::statusChanged, this, [this, &model, id, shared] {
            setBars(model.history().bars(id, kDayBars, kMinutesPerBar, shared, model.now()));
        });
    }
};

QString clock(Date date) {
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(date.unixTime())).toString("HH:mm");
}
}  // namespace

QWidget* dayTimeline(AppModel& model, const Uuid& id, AppMode, bool shared) {
    auto* card = new Card;
    auto* inside = new QVBoxLayout;
    inside->setContentsMargins(10, 10, 10, 8);
    inside->setSpacing(4);
    inside->addWidget(new DayStrip(model, id, shared));
    auto* ends = new QHBoxLayout;
    ends->addWidget(makeLabel(localized("24 h ago"), Fonts::mono(10), Palette::secondary()));
    ends->addStretch(1);
    ends->addWidget(makeLabel(localized("now"), Fonts::mono(10), Palette::secondary()));
    inside->addLayout(ends);
    card->body()->addLayout(inside);
    return card;
}

QWidget* routeJournal(AppModel& model, const Uuid& id) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const auto lines = model.history().journalOf(id);
    const Date now = model.now();
    for (std::size_t i = 0; i < lines.size() && i < kJournalLines; ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* time = makeLabel(clock(lines[i].date).toStdString(), Fonts::mono(10), Palette::secondary());
        row->addWidget(time, 0, Qt::AlignTop);
        row->addWidget(makeLabel(lines[i].shownText(now), Fonts::text(12), Palette::primary(), true), 1);
        column->addLayout(row);
    }
    if (lines.empty()) column->addWidget(makeLabel(localized("Nothing yet"), Fonts::text(12), Palette::secondary()));
    auto* link = new PlainButton;
    link->setObjectName("fullLog");
    link->row()->addWidget(makeLabel(localized("Full log"), Fonts::text(11), Palette::accent()()));
    link->row()->addStretch(1);
    QObject::connect(link, &QAbstractButton::clicked, link, [&model] { model.section.set(HubSection::journal); });
    column->addWidget(link);
    return box;
}

std::string historySignature(AppModel& model, const Uuid& id) {
    const auto lines = model.history().journalOf(id);
    return std::to_string(lines.size()) + (lines.empty() ? std::string() : lines.front().id.text());
}

}  // namespace vorlane
