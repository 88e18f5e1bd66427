#include "engine/protocol/Incident.h"

#include <algorithm>
#include <cmath>

namespace vorlane {

std::string_view Incident::rawValue(Kind kind) {
    switch (kind) {
        case Kind::cutOff: return "cutOff";
        case Kind::unprotected: return "unprotected";
        case Kind::update: return "update";
    }
    return "unprotected";
}

std::optional<Incident::Kind> Incident::kindFromRawValue(std::string_view text) {
    for (const auto kind : {Kind::cutOff, Kind::unprotected, Kind::update})
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

double Incident::lasted() const {
    const double seconds = end - start;
    // Written so that a NaN duration also gives the floor.
    return seconds >= 1.0 ? seconds : 1.0;
}

bool Incident::concerns(const Uuid& routeID) const {
    if (route) return *route == routeID;
    if (!affected) return true;
    return std::find(affected->begin(), affected->end(), routeID) != affected->end();
}

Incident JsonCodec<Incident>::decode(const Json& value) {
    json::requireObject(value, "an incident");
    const auto kind = json::required<std::string>(value, "kind");
    // Built in one piece so that decoding never draws a random identifier it throws away.
    return Incident{.id = json::required<Uuid>(value, "id"),
                    .route = json::optional<Uuid>(value, "route"),
                    .kind = kind == "cutOff"   ? Incident::Kind::cutOff
                            : kind == "update" ? Incident::Kind::update
                                               : Incident::Kind::unprotected,
                    .start = json::required<Date>(value, "start"),
                    .end = json::required<Date>(value, "end"),
                    .refused = json::required<std::int64_t>(value, "refused"),
                    .reason = json::optional<std::string>(value, "reason"),
                    .affected = json::optional<std::vector<Uuid>>(value, "affected"),
                    .guarded = json::optional<bool>(value, "guarded").value_or(false),
                    .unheld = json::optional<bool>(value, "unheld").value_or(false)};
}

Json JsonCodec<Incident>::encode(const Incident& value) {
    Json out{{"id", json::encode(value.id)},
             {"kind", std::string(Incident::rawValue(value.kind))},
             {"start", json::encode(value.start)},
             {"end", json::encode(value.end)},
             {"refused", value.refused}};
    json::putOptional(out, "route", value.route);
    json::putOptional(out, "reason", value.reason);
    json::putOptional(out, "affected", value.affected);
    if (value.guarded) out["guarded"] = true;
    if (value.unheld) out["unheld"] = true;
    return out;
}

}  // namespace vorlane
