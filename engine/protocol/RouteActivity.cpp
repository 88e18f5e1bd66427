#include "engine/protocol/RouteActivity.h"

#include <algorithm>
#include <cmath>

namespace vorlane {

std::int64_t minuteIndex(Date date) {
    const double minutes = std::trunc(date.unixTime() / 60.0);
    // Far outside any clock's range (or not a number): pin to a bound instead of overflowing.
    constexpr double kBound = 4'000'000'000'000'000'000.0;
    if (std::isnan(minutes)) return 0;
    return static_cast<std::int64_t>(std::clamp(minutes, -kBound, kBound));
}

void ActivityMinute::merge(const ActivityMinute& other) {
    bytes = std::max(bytes, other.bytes);
    opened = std::max(opened, other.opened);
    refused = std::max(refused, other.refused);
    blocked = std::max(blocked, other.blocked);
}

ActivityMinute JsonCodec<ActivityMinute>::decode(const Json& value) {
    json::requireObject(value, "an activity minute");
    return ActivityMinute{json::required<std::int64_t>(value, "minute"), json::required<std::int64_t>(value, "bytes"),
                          json::required<std::int64_t>(value, "opened"),
                          json::required<std::int64_t>(value, "refused"),
                          json::required<std::int64_t>(value, "blocked")};
}

Json JsonCodec<ActivityMinute>::encode(const ActivityMinute& value) {
    return Json{{"minute", value.minute},
                {"bytes", value.bytes},
                {"opened", value.opened},
                {"refused", value.refused},
                {"blocked", value.blocked}};
}

RouteActivity JsonCodec<RouteActivity>::decode(const Json& value) {
    json::requireObject(value, "a route activity");
    return RouteActivity{json::required<Uuid>(value, "id"),
                         json::required<std::vector<ActivityMinute>>(value, "minutes")};
}

Json JsonCodec<RouteActivity>::encode(const RouteActivity& value) {
    return Json{{"id", json::encode(value.id)}, {"minutes", json::encode(value.minutes)}};
}

}  // namespace vorlane
