#include "engine/model/AppMode.h"

namespace vorlane {

std::string_view rawValue(AppMode mode) {
    switch (mode) {
        case AppMode::proxy: return "proxy";
        case AppMode::blocked: return "blocked";
        case AppMode::direct: return "direct";
        case AppMode::bypass: return "bypass";
    }
    return "direct";
}

std::optional<AppMode> appModeFromRawValue(std::string_view text) {
    for (auto mode : kAllAppModes)
        if (rawValue(mode) == text) return mode;
    return std::nullopt;
}

AppMode JsonCodec<AppMode>::decode(const Json& value) {
    auto mode = appModeFromRawValue(JsonCodec<std::string>::decode(value));
    if (!mode) json::fail("unknown mode");
    return *mode;
}

}  // namespace vorlane
