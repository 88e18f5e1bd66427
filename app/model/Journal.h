#pragma once
// The journal's lines and the typed events behind them (the cases the app core writes).
#include <optional>
#include <string>
#include <string_view>

#include "engine/support/Date.h"
#include "engine/support/Json.h"
#include "engine/support/Uuid.h"

namespace vorlane {

struct JournalEvent {
    enum class Case { paused, resumed, timezone };

    Case kind = Case::paused;
    std::optional<std::string> zone;  // timezone: the rule's new zone, absent when cleared

    static JournalEvent paused() { return {Case::paused, std::nullopt}; }
    static JournalEvent resumed() { return {Case::resumed, std::nullopt}; }
    static JournalEvent timezone(std::optional<std::string> zone) { return {Case::timezone, std::move(zone)}; }

    // The line's text in the interface language, rendered at `now`.
    std::string text(Date now) const;

    friend bool operator==(const JournalEvent&, const JournalEvent&) = default;
};

struct JournalEntry {
    enum class Kind { info, change, outage, recovered, warning };

    Uuid id = Uuid::random();
    Date date;
    std::optional<Uuid> route;
    Kind kind = Kind::info;
    std::string text;
    std::optional<Date> end;
    std::optional<JournalEvent> event;

    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

std::string_view rawValue(JournalEntry::Kind kind);

// ISO-8601 in UTC to the whole second ("2026-12-31T23:59:59Z"), the dates of the history file.
std::string isoDate(Date date);
std::optional<Date> parseIsoDate(std::string_view text);

template <>
struct JsonCodec<JournalEvent> {
    static JournalEvent decode(const Json& value);
    static Json encode(const JournalEvent& value);
};

template <>
struct JsonCodec<JournalEntry> {
    static JournalEntry decode(const Json& value);
    static Json encode(const JournalEntry& value);
};

}  // namespace vorlane
