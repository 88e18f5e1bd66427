#pragma once
// The journal excerpt of one rule (app, site or group) in its detail pane: its newest lines, a
// quiet text when there are none, and the "Full log" link to the journal page.
#include <string>
#include <vector>

#include <QWidget>

#include "app/model/history/JournalEntry.h"
#include "engine/support/Uuid.h"

namespace vorlane {

class AppModel;

class RouteJournal : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t kLines = 8;
    RouteJournal(AppModel& model, const Uuid& id, QWidget* parent = nullptr);

    // The lines shown: the rule's entries, newest first, at most eight.
    static std::vector<JournalEntry> shownEntries(AppModel& model, const Uuid& id);
    // Changes whenever the rule's journal lines change (a pane builds itself anew then).
    static std::string signature(AppModel& model, const Uuid& id);
};

}  // namespace vorlane
