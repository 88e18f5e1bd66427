#include "app/ui/journal/RouteJournal.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/journal/JournalLine.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/PlainButton.h"

namespace vorlane {

std::vector<JournalEntry> RouteJournal::shownEntries(AppModel& model, const Uuid& id) {
    auto entries = model.history().journalOf(id);
    if (entries.size() > kLines) entries.resize(kLines);
    return entries;
}

std::string RouteJournal::signature(AppModel& model, const Uuid& id) {
    std::string out;
    for (const auto& entry : shownEntries(model, id)) out += entry.id.text();
    return out;
}

RouteJournal::RouteJournal(AppModel& model, const Uuid& id, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const auto entries = shownEntries(model, id);
    if (entries.empty()) {
        column->addWidget(makeLabel(localized("All quiet. Dropouts, route changes and launches will show up here."),
                                    Fonts::text(11), Palette::secondary(), true));
        return;
    }
    for (const auto& entry : entries) column->addWidget(new JournalLine(model, entry, false));
    auto* link = new PlainButton;
    link->setObjectName("fullLog");
    link->setCursor(Qt::PointingHandCursor);
    link->row()->addWidget(makeLabel(localized("Full log"), Fonts::text(11), Palette::accent()));
    link->row()->addStretch(1);
    // Only the section changes: the journal page keeps its own filter.
    connect(link, &QAbstractButton::clicked, link, [&model] { model.section.set(HubSection::journal); });
    column->addWidget(link);
}

}  // namespace vorlane
