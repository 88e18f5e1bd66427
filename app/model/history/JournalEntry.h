#pragma once
// One line of the journal.
#include <optional>
#include <string>
#include <string_view>

#include "app/model/history/JournalEvent.h"
#include "engine/support/Date.h"
#include "engine/support/Json.h"
#include "engine/support/Uuid.h"

namespace vorlane {

struct JournalEntry {
    // The colour class of a line.
    enum class Kind { info, change, outage, recovered, warning };

    Uuid id = Uuid::random();
    Date date;                  // when it happened (an incident's line: the incident's start)
    std::optional<Uuid> route;  // the rule it is about; absent for the whole system
    Kind kind = Kind::info;
    std::string text;           // the line as rendered when it was made; shown only without an event
    std::optional<Date> end;    // the end of the span it describes
    std::optional<JournalEvent> event;

    // The text the line shows now: its event rendered at `now`, else the stored text.
    std::string shownText(Date now) const;

    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

std::string_view rawValue(JournalEntry::Kind kind);
std::optional<JournalEntry::Kind> journalKindFromRawValue(std::string_view text);  // exact

// The kind of the line of an event made from an incident (`gap`, `updated`, `incident`); other
// events give `outage`.
JournalEntry::Kind entryKind(const JournalEvent& event);

// Dates as ISO-8601 strings (the history file's form); "id", "date", "kind" and "text" required.
template <>
struct JsonCodec<JournalEntry::Kind> {
    static JournalEntry::Kind decode(const Json& value);
    static Json encode(JournalEntry::Kind value) { return std::string(rawValue(value)); }
};

template <>
struct JsonCodec<JournalEntry> {
    static JournalEntry decode(const Json& value);
    static Json encode(const JournalEntry& value);
};

}  // namespace vorlane
