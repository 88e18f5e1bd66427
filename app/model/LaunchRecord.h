#pragma once
// One launch made by the app: which process it started, when, and with what zone and language.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/services/Workspace.h"
#include "engine/support/Date.h"
#include "engine/support/Json.h"
#include "engine/support/Uuid.h"

namespace vorlane {

struct LaunchRecord {
    std::int32_t pid = 0;
    Date launchedAt;
    std::optional<std::string> timezone;
    std::optional<std::string> language;

    // The running app is the instance that was launched: the same pid, launch dates less than
    // 10 s apart (an unknown launch date counts as matching).
    bool matches(const RunningApp& app) const;

    friend bool operator==(const LaunchRecord&, const LaunchRecord&) = default;
};

template <>
struct JsonCodec<LaunchRecord> {
    static LaunchRecord decode(const Json& value);
    static Json encode(const LaunchRecord& value);
};

// The settings value "launches": an object from rule id (upper-case UUID text) to record.
std::map<Uuid, LaunchRecord> decodeLaunches(const Json& value);  // throws json::DecodeError
Json encodeLaunches(const std::map<Uuid, LaunchRecord>& launches);

}  // namespace vorlane
