#include "app/model/history/JournalEntry.h"

#include <array>

#include "app/model/history/IsoDate.h"

namespace vorlane {
namespace {

constexpr std::array kKinds{JournalEntry::Kind::info, JournalEntry::Kind::change, JournalEntry::Kind::outage,
                            JournalEntry::Kind::recovered, JournalEntry::Kind::warning};

std::optional<Date> optionalDate(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    try {
        return IsoDate::decode(*it);
    } catch (const json::DecodeError& error) {
        throw json::DecodeError(std::string("\"") + key + "\": " + error.what());
    }
}

Date requiredDate(const Json& object, const char* key) {
    const auto date = optionalDate(object, key);
    if (!date) json::fail(std::string("missing required key \"") + key + "\"");
    return *date;
}

}  // namespace

std::string JournalEntry::shownText(Date now) const { return event ? event->text(now) : text; }

std::string_view rawValue(JournalEntry::Kind kind) {
    switch (kind) {
        case JournalEntry::Kind::info: return "info";
        case JournalEntry::Kind::change: return "change";
        case JournalEntry::Kind::outage: return "outage";
        case JournalEntry::Kind::recovered: return "recovered";
        case JournalEntry::Kind::warning: return "warning";
    }
    return "info";
}

std::optional<JournalEntry::Kind> journalKindFromRawValue(std::string_view text) {
    for (const auto kind : kKinds)
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

JournalEntry::Kind entryKind(const JournalEvent& event) {
    if (const auto* gap = std::get_if<JournalEvent::Gap>(&event.value))
        return !gap->guarded && (!gap->apps.empty() || gap->sites) ? JournalEntry::Kind::warning
                                                                    : JournalEntry::Kind::info;
    if (const auto* updated = std::get_if<JournalEvent::Updated>(&event.value))
        return updated->sites ? JournalEntry::Kind::warning : JournalEntry::Kind::info;
    if (const auto* incident = std::get_if<JournalEvent::IncidentReport>(&event.value)) {
        switch (incident->kind) {
            case Incident::Kind::cutOff: return JournalEntry::Kind::outage;
            case Incident::Kind::unprotected:
                return incident->guarded ? JournalEntry::Kind::info : JournalEntry::Kind::warning;
            case Incident::Kind::update: return JournalEntry::Kind::info;
        }
    }
    return JournalEntry::Kind::outage;
}

JournalEntry::Kind JsonCodec<JournalEntry::Kind>::decode(const Json& value) {
    const auto text = JsonCodec<std::string>::decode(value);
    const auto kind = journalKindFromRawValue(text);
    if (!kind) json::fail("unknown journal kind \"" + text + "\"");
    return *kind;
}

JournalEntry JsonCodec<JournalEntry>::decode(const Json& value) {
    json::requireObject(value, "a journal entry");
    return JournalEntry{.id = json::required<Uuid>(value, "id"),
                        .date = requiredDate(value, "date"),
                        .route = json::optional<Uuid>(value, "route"),
                        .kind = json::required<JournalEntry::Kind>(value, "kind"),
                        .text = json::required<std::string>(value, "text"),
                        .end = optionalDate(value, "end"),
                        .event = json::optional<JournalEvent>(value, "event")};
}

Json JsonCodec<JournalEntry>::encode(const JournalEntry& value) {
    Json out{{"id", json::encode(value.id)},
             {"date", IsoDate::format(value.date)},
             {"kind", json::encode(value.kind)},
             {"text", value.text}};
    json::putOptional(out, "route", value.route);
    if (value.end) out["end"] = IsoDate::format(*value.end);
    json::putOptional(out, "event", value.event);
    return out;
}

}  // namespace vorlane
