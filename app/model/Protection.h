#pragma once
// What the user is told about protection: the engine's label, the state line of every rule,
// the tray's state, the checklist and its verdict, the one-line summary of what is pinned, and
// the sounds played when protection is lost, restored or needs attention. The protection page
// to come builds on this.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/ModelTypes.h"
#include "engine/model/RoutingProfile.h"
#include "engine/support/Date.h"

namespace vorlane {

class AppModel;

class Protection {
public:
    // No verdict (and no sound) while the engine starts, for this long after the app started.
    static constexpr double kFirstVerdictDelay = 20.0;

    explicit Protection(AppModel& model);

    std::string engineLabel() const;
    MenuBarState menuBarState() const;
    RouteState routeState(const AppRoute& route) const;
    // Sites are never launched, so their line never asks for a relaunch.
    RouteState siteState(const SiteRule& site) const;
    RouteState groupState(const SiteGroup& group) const;
    std::vector<ProtectionItem> engineAndPinItems() const;
    std::vector<ProtectionItem> protectionChecks() const;
    ProtectionVerdict protectionVerdict() const;
    // One line under the overview's title: what is pinned, or what to do first.
    std::string pinSummary() const;

    // After each poll: plays the sound of a change of the verdict or of a new warning.
    void watchProtection();
    // The verdict of the last watch that decided (none yet: absent), and its warnings.
    const std::optional<bool>& soundProtected() const { return soundProtected_; }
    const std::set<std::string>& soundWarnings() const { return soundWarnings_; }

    // The latest end of an unprotected period the engine reported, or when protection was last
    // resumed: apps running since before it should be relaunched.
    const std::optional<Date>& lastGap() const { return lastGap_; }
    void noteGap(Date end);
    Date launchedAt() const { return launchedAt_; }

private:
    AppModel& model_;
    Date launchedAt_;
    std::optional<bool> soundProtected_;
    std::set<std::string> soundWarnings_;
    std::optional<Date> lastGap_;
};

}  // namespace vorlane
