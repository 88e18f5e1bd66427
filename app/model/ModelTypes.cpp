#include "app/model/ModelTypes.h"

namespace vorlane {

std::string_view rawValue(HubSection section) {
    switch (section) {
        case HubSection::setup: return "setup";
        case HubSection::protection: return "protection";
        case HubSection::overview: return "overview";
        case HubSection::proxies: return "proxies";
        case HubSection::journal: return "journal";
        case HubSection::settings: return "settings";
        case HubSection::about: return "about";
    }
    return "protection";
}

std::optional<HubSection> hubSectionFromRawValue(std::string_view text) {
    for (HubSection section : kAllHubSections) {
        if (rawValue(section) == text) return section;
    }
    return std::nullopt;
}

std::optional<ProtectionItem::Level> protectionLevel(int rawValue) {
    if (rawValue < 0 || rawValue > static_cast<int>(ProtectionItem::Level::bad)) return std::nullopt;
    return static_cast<ProtectionItem::Level>(rawValue);
}

}  // namespace vorlane
