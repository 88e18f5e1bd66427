#include "engine/protocol/PinningReport.h"

namespace vorlane {
namespace {

constexpr PinningReport::Guard kGuards[] = {PinningReport::Guard::held, PinningReport::Guard::noFileSystem,
                                            PinningReport::Guard::folderRefused, PinningReport::Guard::unavailable,
                                            PinningReport::Guard::appsOnly};

}  // namespace

std::string_view PinningReport::rawValue(Guard guard) {
    switch (guard) {
        case Guard::held: return "held";
        case Guard::noFileSystem: return "noFileSystem";
        case Guard::folderRefused: return "folderRefused";
        case Guard::unavailable: return "unavailable";
        case Guard::appsOnly: return "appsOnly";
    }
    return "unavailable";
}

PinningReport::Guard PinningReport::guardFromRawValue(std::string_view text) {
    for (const auto guard : kGuards)
        if (rawValue(guard) == text) return guard;
    return Guard::unavailable;
}

PinningReport JsonCodec<PinningReport>::decode(const Json& value) {
    json::requireObject(value, "a pinning report");
    PinningReport report;
    report.guard = PinningReport::guardFromRawValue(json::required<std::string>(value, "guard"));
    report.detail = json::optional<std::string>(value, "detail");
    report.processesNotEntered = json::optional<std::int64_t>(value, "processesNotEntered").value_or(0);
    report.socketsNotRecorded = json::optional<std::int64_t>(value, "socketsNotRecorded").value_or(0);
    report.interpretersHeld = json::optional<std::string>(value, "interpretersHeld");
    return report;
}

Json JsonCodec<PinningReport>::encode(const PinningReport& value) {
    Json out{{"guard", std::string(PinningReport::rawValue(value.guard))},
             {"processesNotEntered", value.processesNotEntered},
             {"socketsNotRecorded", value.socketsNotRecorded}};
    json::putOptional(out, "detail", value.detail);
    json::putOptional(out, "interpretersHeld", value.interpretersHeld);
    return out;
}

}  // namespace vorlane
