#include "app/model/LaunchRecord.h"

#include <cmath>

namespace vorlane {

bool LaunchRecord::matches(const RunningApp& app) const {
    if (app.pid != pid) return false;
    if (!app.launchedAt) return true;
    return std::fabs(*app.launchedAt - launchedAt) < 10.0;
}

LaunchRecord JsonCodec<LaunchRecord>::decode(const Json& value) {
    json::requireObject(value, "a launch record");
    return LaunchRecord{json::required<std::int32_t>(value, "pid"), json::required<Date>(value, "launchedAt"),
                        json::optional<std::string>(value, "timezone"), json::optional<std::string>(value, "language")};
}

Json JsonCodec<LaunchRecord>::encode(const LaunchRecord& value) {
    Json out{{"pid", value.pid}, {"launchedAt", json::encode(value.launchedAt)}};
    json::putOptional(out, "timezone", value.timezone);
    json::putOptional(out, "language", value.language);
    return out;
}

std::map<Uuid, LaunchRecord> decodeLaunches(const Json& value) {
    json::requireObject(value, "launch records");
    std::map<Uuid, LaunchRecord> out;
    for (const auto& [key, record] : value.items()) {
        const auto id = Uuid::parse(key);
        if (!id) json::fail("a launch record key is no identifier");
        out.emplace(*id, json::decode<LaunchRecord>(record));
    }
    return out;
}

Json encodeLaunches(const std::map<Uuid, LaunchRecord>& launches) {
    Json out = Json::object();
    for (const auto& [id, record] : launches) out[id.text()] = json::encode(record);
    return out;
}

}  // namespace vorlane
