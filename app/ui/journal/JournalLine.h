#pragma once
// One line of the journal: its time, a square coloured by the kind of event, optionally the
// name of the app it concerns, and its text in the interface language.
#include <optional>
#include <string>

#include <QColor>
#include <QString>
#include <QWidget>

#include "app/model/history/JournalEntry.h"
#include "app/ui/kit/Palette.h"

namespace vorlane {

class AppModel;

namespace JournalLines {
// The square's colour by the entry's kind (a warning about a span that has ended is
// unprotected time, one without an end amber).
PaletteColor color(const JournalEntry& entry);
// The name line above the text: the app's current name, "All apps" for an entry about the
// whole system, nothing for a site, a group or a rule deleted since.
std::optional<std::string> appName(const AppModel& model, const JournalEntry& entry);
// Hours, minutes and seconds of the date in the local time zone, without AM/PM.
QString clock(Date date);
}  // namespace JournalLines

class JournalLine : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTimeWidth = 58;
    JournalLine(const AppModel& model, const JournalEntry& entry, bool showApp, QWidget* parent = nullptr);
};

}  // namespace vorlane
