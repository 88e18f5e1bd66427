#include "app/model/Journal.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/services/Texts.h"
#include "engine/model/TimezoneChoice.h"

namespace vorlane {

namespace {

std::string routeText(AppMode mode, const std::optional<std::string>& proxy) {
    switch (mode) {
        case AppMode::proxy: return localized("through %@", {proxy ? *proxy : localized("proxy")});
        case AppMode::blocked: return localized("no network");
        case AppMode::direct: return localized("regular network");
        case AppMode::bypass: return localized("around VPN");
    }
    return {};
}

}  // namespace

std::string JournalEvent::text(Date now) const {
    switch (kind) {
        case Case::paused: return localized("Vorlane paused: apps use your regular connection");
        case Case::resumed: return localized("Pause ended");
        case Case::route: return localized("Route: %@", {routeText(mode, proxy)});
        case Case::timezone:
            if (!zone) return localized("Time zone: %@", {localized("System default")});
            return localized("Time zone: %@",
                             {localizedCityName(*zone) + " " + TimezoneChoice::offsetLabel(*zone, now)});
        case Case::opened:
            if (!zone) return localized("%@ opened through Vorlane", {app});
            return localized("%@ opened through Vorlane, time zone %@", {app, localizedCityName(*zone)});
        case Case::proxyDeletedApp: return localized("Proxy deleted: this app stays offline until you pick another");
        case Case::proxyDeletedSite: return localized("Proxy deleted: this site stays blocked until you pick another");
    }
    return {};
}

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

std::string isoDate(Date date) {
    const auto seconds = static_cast<std::time_t>(std::floor(date.unixTime()));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::optional<Date> parseIsoDate(std::string_view text) {
    std::tm utc{};
    char zulu = 0;
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                    &utc.tm_min, &utc.tm_sec, &zulu) != 7 ||
        zulu != 'Z' || copy.size() != 20) {
        return std::nullopt;
    }
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return Date::fromUnixTime(static_cast<double>(timegm(&utc)));
}

namespace {

Date decodeIso(const Json& value) {
    if (!value.is_string()) json::fail("expected a date");
    const auto date = parseIsoDate(value.get<std::string>());
    if (!date) json::fail("expected an ISO-8601 date");
    return *date;
}

}  // namespace

JournalEvent JsonCodec<JournalEvent>::decode(const Json& value) {
    json::requireObject(value, "a journal event");
    std::optional<JournalEvent> found;
    int cases = 0;
    for (const auto& [key, inner] : value.items()) {
        std::optional<JournalEvent::Case> kind;
        if (key == "paused") kind = JournalEvent::Case::paused;
        if (key == "resumed") kind = JournalEvent::Case::resumed;
        if (key == "route") kind = JournalEvent::Case::route;
        if (key == "timezone") kind = JournalEvent::Case::timezone;
        if (key == "opened") kind = JournalEvent::Case::opened;
        if (key == "proxyDeletedApp") kind = JournalEvent::Case::proxyDeletedApp;
        if (key == "proxyDeletedSite") kind = JournalEvent::Case::proxyDeletedSite;
        if (!kind) continue;
        ++cases;
        json::requireObject(inner, "a journal event's values");
        auto event = JournalEvent::of(*kind);
        switch (*kind) {
            case JournalEvent::Case::route:
                event.mode = json::required<AppMode>(inner, "mode");
                event.proxy = json::optional<std::string>(inner, "proxy");
                break;
            case JournalEvent::Case::timezone: event.zone = json::optional<std::string>(inner, "_0"); break;
            case JournalEvent::Case::opened:
                event.app = json::required<std::string>(inner, "app");
                event.zone = json::optional<std::string>(inner, "zone");
                break;
            default: break;
        }
        found = std::move(event);
    }
    if (cases != 1) json::fail("Invalid number of keys found, expected one.");
    return *found;
}

Json JsonCodec<JournalEvent>::encode(const JournalEvent& value) {
    Json inner = Json::object();
    switch (value.kind) {
        case JournalEvent::Case::paused: return Json{{"paused", inner}};
        case JournalEvent::Case::resumed: return Json{{"resumed", inner}};
        case JournalEvent::Case::route:
            inner["mode"] = json::encode(value.mode);
            json::putOptional(inner, "proxy", value.proxy);
            return Json{{"route", inner}};
        case JournalEvent::Case::timezone:
            json::putOptional(inner, "_0", value.zone);
            return Json{{"timezone", inner}};
        case JournalEvent::Case::opened:
            inner["app"] = value.app;
            json::putOptional(inner, "zone", value.zone);
            return Json{{"opened", inner}};
        case JournalEvent::Case::proxyDeletedApp: return Json{{"proxyDeletedApp", inner}};
        case JournalEvent::Case::proxyDeletedSite: return Json{{"proxyDeletedSite", inner}};
    }
    return Json::object();
}

JournalEntry JsonCodec<JournalEntry>::decode(const Json& value) {
    json::requireObject(value, "a journal entry");
    JournalEntry entry;
    entry.id = json::required<Uuid>(value, "id");
    entry.date = decodeIso(value.contains("date") ? value.at("date") : Json());
    entry.route = json::optional<Uuid>(value, "route");
    const auto kind = json::required<std::string>(value, "kind");
    bool known = false;
    for (auto k : {JournalEntry::Kind::info, JournalEntry::Kind::change, JournalEntry::Kind::outage,
                   JournalEntry::Kind::recovered, JournalEntry::Kind::warning}) {
        if (rawValue(k) == kind) {
            entry.kind = k;
            known = true;
        }
    }
    if (!known) json::fail("unknown journal kind");
    entry.text = json::required<std::string>(value, "text");
    if (value.contains("end") && !value.at("end").is_null()) entry.end = decodeIso(value.at("end"));
    entry.event = json::optional<JournalEvent>(value, "event");
    return entry;
}

Json JsonCodec<JournalEntry>::encode(const JournalEntry& value) {
    Json out{{"id", value.id.text()}, {"date", isoDate(value.date)}, {"kind", std::string(rawValue(value.kind))},
             {"text", value.text}};
    json::putOptional(out, "route", value.route);
    if (value.end) out["end"] = isoDate(*value.end);
    json::putOptional(out, "event", value.event);
    return out;
}

}  // namespace vorlane
