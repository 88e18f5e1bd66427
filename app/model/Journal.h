#pragma once
// The journal's lines and the typed events behind them (the cases the app core and the rule
// edits write).
#include <optional>
#include <string>
#include <string_view>

#include "engine/model/AppMode.h"
#include "engine/support/Date.h"
#include "engine/support/Json.h"
#include "engine/support/Uuid.h"

namespace vorlane {

struct JournalEvent {
    enum class Case { paused, resumed, route, timezone, opened, proxyDeletedApp, proxyDeletedSite };

    Case kind = Case::paused;
    std::optional<std::string> zone;   // timezone: the rule's new zone, absent when cleared;
                                       // opened: the zone the app was given
    AppMode mode = AppMode::direct;    // route
    std::optional<std::string> proxy;  // route: the name of the item's proxy at that moment
    std::string app;                   // opened: the app's name

    static JournalEvent of(Case kind) {
        JournalEvent event;
        event.kind = kind;
        return event;
    }
    static JournalEvent paused() { return of(Case::paused); }
    static JournalEvent resumed() { return of(Case::resumed); }
    static JournalEvent timezone(std::optional<std::string> zone) {
        auto event = of(Case::timezone);
        event.zone = std::move(zone);
        return event;
    }
    static JournalEvent route(AppMode mode, std::optional<std::string> proxy) {
        auto event = of(Case::route);
        event.mode = mode;
        event.proxy = std::move(proxy);
        return event;
    }
    static JournalEvent opened(std::string app, std::optional<std::string> zone) {
        auto event = of(Case::opened);
        event.app = std::move(app);
        event.zone = std::move(zone);
        return event;
    }
    static JournalEvent proxyDeletedApp() { return of(Case::proxyDeletedApp); }
    static JournalEvent proxyDeletedSite() { return of(Case::proxyDeletedSite); }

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
