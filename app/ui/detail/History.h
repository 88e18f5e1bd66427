#pragma once
// The pane sections of a rule's history: its last 24 hours as a strip of bars and its latest
// journal lines with a link to the journal page. (The timeline and journal views of the main
// window may replace these with fuller ones.)
#include <string>

#include <QWidget>

#include "engine/model/AppMode.h"
#include "engine/support/Uuid.h"

namespace vorlane {

class AppModel;

QWidget* dayTimeline(AppModel& model, const Uuid& id, AppMode mode, bool shared);
QWidget* routeJournal(AppModel& model, const Uuid& id);
// Changes whenever the journal lines of the rule change.
std::string historySignature(AppModel& model, const Uuid& id);

}  // namespace vorlane
