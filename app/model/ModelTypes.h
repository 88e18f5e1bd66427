#pragma once
// The small value types of the app model's state.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "engine/support/Date.h"
#include "engine/support/Uuid.h"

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

// What a button of the protection checklist does.
struct ProtectionAction {
    enum class Kind {
        openProxy,           // the proxies page with this proxy
        setZone,             // the app rule takes its time zone from its proxy's exit
        relaunch,            // opens or relaunches the rule's app
        ignoreDown,          // the proxy's outage is ignored until it is back
        show,                // selects the rule on the overview page
        openSystemSettings,  // the engine's install and approval step
        retry,               // asks the system again to start the engine
        resume,              // ends the pause
        addProxy,            // the proxies page
        addApps,             // the app picker
        restartApp,          // starts this app anew
        typePassword,        // the proxy's edit sheet, to type its password
    };
    Kind kind = Kind::retry;
    std::optional<Uuid> id;  // the proxy or rule acted on
    std::string zone;        // setZone: the exit's time-zone identifier

    static ProtectionAction of(Kind kind) { return {kind, std::nullopt, {}}; }
    static ProtectionAction on(Kind kind, const Uuid& id) { return {kind, id, {}}; }
    static ProtectionAction setZone(const Uuid& rule, std::string zone) { return {Kind::setZone, rule, std::move(zone)}; }

    friend bool operator==(const ProtectionAction&, const ProtectionAction&) = default;
};

// One line of the protection checklist: its level, two lines of text and up to two buttons. A
// button exists only with both its action and its title.
struct ProtectionItem {
    enum class Level { ok = 0, unknown = 1, warning = 2, bad = 3 };
    using Action = ProtectionAction;

    std::string id;  // stable: the same condition gives the same id on every build
    Level level = Level::unknown;
    std::string title;
    std::string detail;  // may be empty
    std::optional<Action> action;
    std::optional<std::string> actionTitle;
    bool ignored = false;  // the user chose to ignore what it reports (its level is lowered)
    std::optional<Action> secondary;
    std::optional<std::string> secondaryTitle;

    bool hasAction() const { return action && actionTitle; }
    bool hasSecondary() const { return secondary && secondaryTitle; }

    friend bool operator==(const ProtectionItem&, const ProtectionItem&) = default;
};

// The level of a raw value 0...3; absent for any other.
std::optional<ProtectionItem::Level> protectionLevel(int rawValue);

// The verdict over the whole checklist: protected with a number of warnings, or not protected
// with a number of problems.
struct ProtectionVerdict {
    bool isProtected = true;
    int count = 0;

    static ProtectionVerdict protectedWith(int warnings) { return {true, warnings}; }
    static ProtectionVerdict notProtected(int problems) { return {false, problems}; }
    friend bool operator==(const ProtectionVerdict&, const ProtectionVerdict&) = default;
};

// What the internet sees of this computer: through its normal route (the VPN when one is up) and
// around the VPN, over the physical interface; and when that was last asked.
struct NetworkSeen {
    struct Seen {
        std::string ip;                      // as the trace endpoint wrote it
        std::optional<std::string> country;  // two letters, upper case
        friend bool operator==(const Seen&, const Seen&) = default;
    };
    std::optional<Seen> vpn;
    std::optional<Seen> around;
    std::optional<Date> checkedAt;

    friend bool operator==(const NetworkSeen&, const NetworkSeen&) = default;
};

}  // namespace vorlane
