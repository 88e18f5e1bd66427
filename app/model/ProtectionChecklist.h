#pragma once
// The protection checklist: one line per fact or problem found in the model's state (the engine,
// what is pinned, the proxies that rules use, rules waiting for a proxy, traffic around the VPN,
// blocked and unpinned traffic with the country it is seen in, online services closed or limited
// in their exit country, time zones that contradict the exit, apps to relaunch), and the verdict
// over it. Nothing is kept: every call builds the lines anew from the model.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/ModelTypes.h"
#include "app/model/ProtectionFacts.h"
#include "engine/model/RoutingProfile.h"

namespace vorlane {

class Protection;
class ServiceExposures;

// The city of a time zone the system knows ("Europe/Berlin": "Berlin"); absent for one it does
// not know.
std::optional<std::string> zoneCityName(std::string_view identifier);

class ProtectionChecklist {
public:
    // `protection` gives the engine's label.
    ProtectionChecklist(const ProtectionFacts& facts, const Protection& protection);
    ~ProtectionChecklist();

    // The engine line ("engine") and the pins line ("apps").
    std::vector<ProtectionItem> engineAndPinItems() const;
    // Never empty: the line of the rest of the computer ("rest") is always there. Facts come
    // first in the order found (while paused only "rest": nothing pinned is routed), then
    // problems from bad down to unknown (found order within one level).
    std::vector<ProtectionItem> protectionChecks() const;
    // Not protected with the number of bad lines when there is one; else protected with the
    // number of warnings. Ignored lines already carry their lowered level.
    ProtectionVerdict verdict() const;
    // The same over lists already built (the page shows them and needs the verdict too).
    static ProtectionVerdict verdictOf(const std::vector<ProtectionItem>& lines, const std::vector<ProtectionItem>& checks);

    // The names of what uses a mode (and, when given, that proxy) as the service routes it: app
    // names, then sites.
    std::vector<std::string> userNames(AppMode mode, const std::optional<Uuid>& proxyID) const;
    // Sites by their shown name; a group is named once, at its first member.
    std::vector<std::string> siteNames(const std::vector<const SiteRule*>& sites) const;

    const ServiceExposures& services() const { return *services_; }

private:
    void addProxyLines(std::vector<ProtectionItem>& fine, std::vector<ProtectionItem>& found) const;
    // The rules the service would refuse, which it is sent blocked or without.
    void addMendedLine(std::vector<ProtectionItem>& found) const;
    void addZoneLines(std::vector<ProtectionItem>& found) const;
    void addRelaunchLines(std::vector<ProtectionItem>& found) const;
    // The machine's own time zone now.
    std::string localTimeZone() const;

    const ProtectionFacts facts_;
    const Protection& protection_;
    std::unique_ptr<ServiceExposures> services_;
};

}  // namespace vorlane
