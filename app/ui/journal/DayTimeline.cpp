#include "app/ui/journal/DayTimeline.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/kit/ActivityStrip.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Marks.h"
#include "app/ui/kit/ModeLabels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/ToneColor.h"

namespace vorlane {
namespace {
constexpr double kDay = 86'400;
constexpr int kSquare = 7;

struct Tally {
    std::int64_t count = 0;
    double seconds = 0;
};

// `guarded`: of gaps, only those through which the kernel guard held (or only the others).
Tally tally(const std::vector<Incident>& incidents, Incident::Kind kind, bool guarded = false) {
    Tally out;
    for (const auto& incident : incidents) {
        if (incident.kind != kind || incident.guarded != guarded) continue;
        ++out.count;
        out.seconds += incident.lasted();
    }
    return out;
}

void clear(QLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* widget = item->widget()) {
            // Out of sight at once: deleted on a later turn, it would be drawn under the new one.
            widget->hide();
            widget->deleteLater();
        }
        if (auto* inner = item->layout()) clear(inner);
        delete item;
    }
}
}  // namespace

std::vector<DayTimeline::SummaryLine> DayTimeline::summary(AppModel& model, const Uuid& id, AppMode mode, bool shared) {
    const auto incidents = model.history().incidentsOf(id, model.now() - kDay);
    std::vector<SummaryLine> lines;
    lines.push_back({modeColor(mode), mode == AppMode::proxy ? localized("Through proxy") : ModeLabels::title(mode)});

    const Tally cutOff = tally(incidents, Incident::Kind::cutOff);
    // Refusals are counted only while the service runs: no leaks can be claimed for a dropout
    // that a gap without the guard overlapped.
    const bool unguardedGap = std::any_of(incidents.begin(), incidents.end(), [&](const Incident& dropout) {
        return dropout.kind == Incident::Kind::cutOff &&
               std::any_of(incidents.begin(), incidents.end(), [&](const Incident& gap) {
                   return History::unguardedGapOverlaps(gap, id, dropout.start, dropout.end);
               });
    });
    // Nor for one through which, by the service's own counts, not all of the app's traffic was held.
    const bool unheld = std::any_of(incidents.begin(), incidents.end(), [](const Incident& dropout) {
        return dropout.kind == Incident::Kind::cutOff && dropout.unheld;
    });
    const auto dropoutTime = JournalEvent::durationText(cutOff.seconds);
    lines.push_back({Palette::dropout()(),
                     cutOff.count == 0 ? localized("Dropouts: none")
                     : unguardedGap
                         ? localized("Dropouts: %lld, %@ in total. The proxy didn’t respond and connections were held "
                                     "back, but the Vorlane service wasn’t running for part of this time and nothing "
                                     "kept the app offline then",
                                     {cutOff.count, dropoutTime})
                     : unheld
                         ? localized("Dropouts: %lld, %@ in total. The proxy didn’t respond and connections were held "
                                     "back, but Vorlane couldn’t follow all of the app’s traffic then, so some of it "
                                     "may have gone out directly",
                                     {cutOff.count, dropoutTime})
                         : localized("Dropouts: %lld, %@ in total. The proxy didn’t respond, the app had no network, "
                                     "there were no IP leaks",
                                     {cutOff.count, dropoutTime})});

    const Tally unprotected = tally(incidents, Incident::Kind::unprotected);
    if (unprotected.count > 0) {
        lines.push_back({Palette::unprotected()(),
                         localized("Unprotected: %lld, %@ in total. The Vorlane service wasn’t running, connections may have "
                                   "gone out directly",
                                   {unprotected.count, JournalEvent::durationText(unprotected.seconds)})});
    }
    const Tally guardedGaps = tally(incidents, Incident::Kind::unprotected, true);
    if (guardedGaps.count > 0) {
        lines.push_back({Palette::faint()(),
                         localized("Guarded gaps: %lld, %@ in total. The Vorlane service wasn’t running, pinned apps "
                                   "were kept offline and other apps’ lookups of proxied or blocked sites held back",
                                   {guardedGaps.count, JournalEvent::durationText(guardedGaps.seconds)})});
    }
    const Tally updates = tally(incidents, Incident::Kind::update);
    if (updates.count > 0) {
        const std::string total = JournalEvent::durationText(updates.seconds);
        lines.push_back(shared ? SummaryLine{Palette::unprotected()(),
                                             localized("Vorlane updates: %lld, %@ in total. Apps that are not pinned "
                                                       "could connect directly",
                                                       {updates.count, total})}
                               : SummaryLine{Palette::faint()(),
                                             localized("Vorlane updates: %lld, %@ in total. The app was paused and did "
                                                       "not connect",
                                                       {updates.count, total})});
    }
    return lines;
}

DayTimeline::DayTimeline(AppModel& model, const Uuid& id, AppMode mode, bool shared, QWidget* parent)
    : QWidget(parent), model_(model), id_(id), mode_(mode), shared_(shared) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    strip_ = new ActivityStrip({}, 1);
    strip_->setObjectName("dayStrip");
    strip_->setFixedHeight(kStripHeight);
    column->addWidget(strip_);

    // The two marks of the past are shown as they stand in every language.
    auto* axis = new QHBoxLayout;
    axis->setContentsMargins(0, 0, 0, 0);
    axis->addWidget(makeLabel("-24 h", Fonts::mono(9), Palette::tertiary()));
    axis->addStretch(1);
    axis->addWidget(makeLabel("-12 h", Fonts::mono(9), Palette::tertiary()));
    axis->addStretch(1);
    axis->addWidget(makeLabel(localized("now"), Fonts::mono(9), Palette::tertiary()));
    column->addLayout(axis);

    summary_ = new QVBoxLayout;
    summary_->setSpacing(4);
    column->addLayout(summary_);
    // Read now, and again in a new look (the summary's squares carry their colours).
    Appearance::follow(*this, "summary", [](QWidget& timeline) { static_cast<DayTimeline&>(timeline).refresh(); });
    connect(&model, &AppModel::statusChanged, this, &DayTimeline::refresh);
}

void DayTimeline::refresh() {
    strip_->setBars(model_.history().bars(id_, kBars, kMinutesPerBar, shared_, model_.now()));
    clear(summary_);
    for (const auto& line : summary(model_, id_, mode_, shared_)) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* square = new QWidget;
        auto* squareColumn = new QVBoxLayout(square);
        squareColumn->setContentsMargins(0, 4, 0, 0);  // level with the first line of text
        squareColumn->addWidget(new ColourSquare(line.colour, kSquare));
        row->addWidget(square, 0, Qt::AlignTop);
        auto* text = makeLabel(line.text, Fonts::text(11), Palette::secondary(), true);
        text->setObjectName("summaryLine");
        row->addWidget(text, 1);
        summary_->addLayout(row);
    }
}

}  // namespace vorlane
