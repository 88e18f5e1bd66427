// The file form of journal events.
#include "app/model/history/JournalEvent.h"

#include <array>
#include <cmath>
#include <string_view>

namespace vorlane {
namespace {

// The case keys, in the order of JournalEvent::Value.
constexpr std::array<std::string_view, std::variant_size_v<JournalEvent::Value>> kCaseKeys{
    "paused",  "resumed",   "route",    "timezone", "opened",  "proxyDeletedApp",
    "proxyDeletedSite", "outage", "recovered", "incident", "updated", "gap"};

constexpr std::string_view kOneCaseExpected = "Invalid number of keys found, expected one.";

// A length of time as written: a value that is not a number would be written as null and make
// the whole file unreadable, so it is written as 0.
Json seconds(double value) { return std::isfinite(value) ? value : 0.0; }

Incident::Kind incidentKind(const Json& inner) {
    const auto text = json::required<std::string>(inner, "kind");
    const auto kind = Incident::kindFromRawValue(text);
    if (!kind) json::fail("\"kind\": unknown incident kind \"" + text + "\"");
    return *kind;
}

template <class Case>
Case decodeCase(const Json& inner);

template <> JournalEvent::Paused decodeCase(const Json&) { return {}; }
template <> JournalEvent::Resumed decodeCase(const Json&) { return {}; }
template <> JournalEvent::ProxyDeletedApp decodeCase(const Json&) { return {}; }
template <> JournalEvent::ProxyDeletedSite decodeCase(const Json&) { return {}; }

template <>
JournalEvent::Route decodeCase(const Json& inner) {
    return {json::required<AppMode>(inner, "mode"), json::optional<std::string>(inner, "proxy")};
}
template <>
JournalEvent::Timezone decodeCase(const Json& inner) {
    return {json::optional<std::string>(inner, "_0")};
}
template <>
JournalEvent::Opened decodeCase(const Json& inner) {
    return {json::required<std::string>(inner, "app"), json::optional<std::string>(inner, "zone")};
}
template <>
JournalEvent::Outage decodeCase(const Json& inner) {
    return {json::required<std::string>(inner, "proxy"), json::required<std::string>(inner, "app")};
}
template <>
JournalEvent::Recovered decodeCase(const Json& inner) {
    return {json::required<std::string>(inner, "proxy"), json::required<double>(inner, "lasted"),
            json::required<std::int64_t>(inner, "refused"), json::optional<std::string>(inner, "app")};
}
template <>
JournalEvent::IncidentReport decodeCase(const Json& inner) {
    return {incidentKind(inner),
            json::optional<std::string>(inner, "exit"),
            json::required<double>(inner, "lasted"),
            json::required<std::int64_t>(inner, "refused"),
            json::optional<std::string>(inner, "reason"),
            json::optional<bool>(inner, "guarded").value_or(false),
            json::optional<bool>(inner, "unguardedGap").value_or(false),
            json::optional<bool>(inner, "unheld").value_or(false)};
}
template <>
JournalEvent::Updated decodeCase(const Json& inner) {
    return {json::required<double>(inner, "lasted"), json::required<bool>(inner, "sites")};
}
template <>
JournalEvent::Gap decodeCase(const Json& inner) {
    return {json::required<double>(inner, "lasted"), json::optional<std::string>(inner, "reason"),
            json::required<std::vector<std::string>>(inner, "apps"), json::required<bool>(inner, "sites"),
            json::optional<bool>(inner, "guarded").value_or(false)};
}

template <std::size_t... I>
JournalEvent decodeByIndex(std::size_t index, const Json& inner, std::index_sequence<I...>) {
    JournalEvent out;
    (void)((index == I ? (out.value = decodeCase<std::variant_alternative_t<I, JournalEvent::Value>>(inner), true)
                       : false) ||
           ...);
    return out;
}

struct Encoder {
    Json& inner;

    void operator()(const JournalEvent::Paused&) const {}
    void operator()(const JournalEvent::Resumed&) const {}
    void operator()(const JournalEvent::ProxyDeletedApp&) const {}
    void operator()(const JournalEvent::ProxyDeletedSite&) const {}
    void operator()(const JournalEvent::Route& e) const {
        inner["mode"] = json::encode(e.mode);
        json::putOptional(inner, "proxy", e.proxy);
    }
    void operator()(const JournalEvent::Timezone& e) const { json::putOptional(inner, "_0", e.zone); }
    void operator()(const JournalEvent::Opened& e) const {
        inner["app"] = e.app;
        json::putOptional(inner, "zone", e.zone);
    }
    void operator()(const JournalEvent::Outage& e) const {
        inner["proxy"] = e.proxy;
        inner["app"] = e.app;
    }
    void operator()(const JournalEvent::Recovered& e) const {
        inner["proxy"] = e.proxy;
        inner["lasted"] = seconds(e.lasted);
        inner["refused"] = e.refused;
        json::putOptional(inner, "app", e.app);
    }
    void operator()(const JournalEvent::IncidentReport& e) const {
        inner["kind"] = std::string(Incident::rawValue(e.kind));
        json::putOptional(inner, "exit", e.exit);
        inner["lasted"] = seconds(e.lasted);
        inner["refused"] = e.refused;
        json::putOptional(inner, "reason", e.reason);
        // Written only when set: lines without them read as before.
        if (e.guarded) inner["guarded"] = true;
        if (e.unguardedGap) inner["unguardedGap"] = true;
        if (e.unheld) inner["unheld"] = true;
    }
    void operator()(const JournalEvent::Updated& e) const {
        inner["lasted"] = seconds(e.lasted);
        inner["sites"] = e.sites;
    }
    void operator()(const JournalEvent::Gap& e) const {
        inner["lasted"] = seconds(e.lasted);
        json::putOptional(inner, "reason", e.reason);
        inner["apps"] = json::encode(e.apps);
        inner["sites"] = e.sites;
        if (e.guarded) inner["guarded"] = true;
    }
};

}  // namespace

JournalEvent JsonCodec<JournalEvent>::decode(const Json& value) {
    json::requireObject(value, "a journal event");
    std::optional<std::size_t> found;
    std::size_t cases = 0;
    for (std::size_t index = 0; index < kCaseKeys.size(); ++index) {
        if (value.contains(kCaseKeys[index])) {
            found = index;
            ++cases;
        }
    }
    if (cases != 1) json::fail(kOneCaseExpected);
    const auto key = std::string(kCaseKeys[*found]);
    const Json& inner = value.at(key);
    try {
        json::requireObject(inner, "the values of a journal event");
        return decodeByIndex(*found, inner, std::make_index_sequence<kCaseKeys.size()>{});
    } catch (const json::DecodeError& error) {
        throw json::DecodeError("\"" + key + "\": " + error.what());
    }
}

Json JsonCodec<JournalEvent>::encode(const JournalEvent& value) {
    Json inner = Json::object();
    std::visit(Encoder{inner}, value.value);
    Json out = Json::object();
    out[std::string(kCaseKeys[value.value.index()])] = std::move(inner);
    return out;
}

}  // namespace vorlane
