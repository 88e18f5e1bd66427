#pragma once
// The small value types of the app model's state.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

// The pages of the main window.
enum class HubSection { setup, protection, overview, proxies, journal, settings, about };

inline constexpr std::array<HubSection, 7> kAllHubSections{HubSection::setup,    HubSection::protection,
                                                           HubSection::overview, HubSection::proxies,
                                                           HubSection::journal,  HubSection::settings,
                                                           HubSection::about};
std::string_view rawValue(HubSection section);
std::optional<HubSection> hubSectionFromRawValue(std::string_view text);  // exact

// The colour class of a state line.
enum class Tone { proxy, blocked, direct, bypass, warning, outage, neutral };
inline bool isAlert(Tone tone) { return tone == Tone::warning || tone == Tone::outage; }

// The one-line state of an app rule, site rule or group.
struct RouteState {
    Tone tone = Tone::neutral;
    std::string title;
    std::optional<std::string> detail;
    std::optional<std::string> needsRelaunch;

    friend bool operator==(const RouteState&, const RouteState&) = default;
};

// What the tray icon shows.
enum class MenuBarState { ok, attention, paused, off };

// One line of the protection checklist.
struct ProtectionItem {
    enum class Level { ok, unknown, warning, bad };
    std::string id;
    Level level = Level::unknown;
    bool ignored = false;
    std::string title;
};

// The verdict over the whole checklist: protected with a number of warnings, or not protected
// with a number of problems.
struct ProtectionVerdict {
    bool isProtected = true;
    int count = 0;
    friend bool operator==(const ProtectionVerdict&, const ProtectionVerdict&) = default;
};

// What the internet sees of this computer: through its normal route and around the VPN.
struct NetworkSeen {
    struct Sighting {
        std::string ip;
        std::optional<std::string> country;
        friend bool operator==(const Sighting&, const Sighting&) = default;
    };
    std::optional<Sighting> vpn;
    std::optional<Sighting> around;
    std::optional<double> checkedAt;  // seconds since 2001-01-01

    friend bool operator==(const NetworkSeen&, const NetworkSeen&) = default;
};

}  // namespace vorlane
