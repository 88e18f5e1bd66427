#pragma once
// What the user is told about protection: the engine's label, the state line of every rule,
// the tray's state, the one-line summary of what is pinned, the checklist with its verdict and
// the actions behind its buttons, and the sounds played when protection is lost, restored or
// needs attention. Every text is worked out afresh from the values it judges (ProtectionFacts) at
// each call. `changed` is the one signal of every value these read (the model relays each of
// their changes to it): the views that show them observe it alone.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "app/model/ModelTypes.h"
#include "app/model/ProtectionFacts.h"
#include "engine/model/RoutingProfile.h"
#include "engine/support/Date.h"

namespace vorlane {

class ProtectionChecklist;
class RuleEdits;
class Sounds;
class WindowState;

class Protection final : public QObject {
    Q_OBJECT
public:
    // No verdict (and no sound) while the engine starts, for this long after the app started.
    static constexpr double kFirstVerdictDelay = 20.0;

    // What the checklist's buttons ask of the parts made after this one.
    class Links {
    public:
        virtual ~Links() = default;
        // The rule follows its exit's time zone from now on.
        virtual void followExitZone(const Uuid& id) = 0;
        virtual void openApproval() = 0;
        virtual void reactivateEngine() = 0;
        // Ends the pause the user asked for.
        virtual void resume() = 0;
    };

    // The buttons act on the edits, the running apps, the ignored outages, the list's selection
    // and the window's section.
    Protection(const ProtectionFacts& facts, RuleEdits& edits, RunningApps& apps, IgnoredOutages& ignored,
               RuleList& list, WindowState& window, Sounds& sounds, Links& links);
    ~Protection() override;

    // --- labels and state lines ----------------------------------------------------------
    std::string engineLabel() const;
    // The service runs and answers, but diverts none of this computer's traffic: nothing pinned
    // is routed, whatever the rules say.
    bool notRouting() const;
    RouteState routeState(const AppRoute& route) const;
    // Sites are never launched, so their line never asks for a relaunch.
    RouteState siteState(const SiteRule& site) const;
    RouteState groupState(const SiteGroup& group) const;
    // One line under the overview's title: what is pinned, or what to do first.
    std::string pinSummary() const;
    // What the tray's mark shows.
    MenuBarState menuBarState() const;

    // --- the checklist -------------------------------------------------------------------
    // The engine line and the pins line, in this order.
    std::vector<ProtectionItem> engineAndPinItems() const;
    // Every other line: facts first, then problems from the worst down.
    std::vector<ProtectionItem> protectionChecks() const;
    ProtectionVerdict protectionVerdict() const;
    const ProtectionChecklist& checklist() const { return *checklist_; }
    // Carries out what a checklist button stands for.
    void perform(const ProtectionAction& action);

    // --- sounds and gaps -----------------------------------------------------------------
    // After each poll: plays the sound of a change of the verdict or of a new warning.
    void watchProtection();
    // The verdict of the last watch that decided (none yet: absent), and its warnings.
    const std::optional<bool>& soundProtected() const { return soundProtected_; }
    const std::set<std::string>& soundWarnings() const { return soundWarnings_; }

    // The latest end of an unprotected period the engine reported (one its guard did not hold),
    // or when protection was last resumed: apps running since before it should be relaunched.
    // Kept by the running apps, which judge an app started before it.
    const std::optional<Date>& lastGap() const;
    void noteGap(Date end);
    // The service was removed (the app ends next): what the engine reports from then on is no
    // service starting.
    void noteServiceRemoved();
    bool serviceRemoved() const { return serviceRemoved_; }
    Date launchedAt() const { return launchedAt_; }

signals:
    // Something the labels, the state lines, the checklist or the verdict read changed: the
    // engine, the rules, the status, running apps and launches, ignored outages, passwords and
    // whether the keyring answers, the engine's age, what the network sees, the service catalogue
    // or the installed apps.
    void changed();

private:
    // The state line of a rule's mode and proxy once the engine runs (nothing is relaunched or
    // failing in front of it).
    RouteState modeState(const AppRoute& route) const;
    // What keeps the proxy from carrying a rule's connections, as the rule's state line says it
    // (the proxy's name is the title); absent while nothing is known to.
    std::optional<RouteState> proxyTrouble(const ProxyProfile& proxy) const;
    // The line of a rule the engine would refuse, which it is sent blocked or without (the
    // profile's repair): why, and what that does; absent for a rule that passes. For a group,
    // the line of the first of its sites so mended.
    std::optional<RouteState> mendedState(const Uuid& rule) const;
    std::optional<RouteState> mendedGroupState(const Uuid& group) const;
    // A site's line (a group's, with the group as a site), with `mended` said in place of its
    // mode's once the service runs.
    RouteState siteState(const SiteRule& site, std::optional<RouteState> mended) const;

    const ProtectionFacts facts_;
    RuleEdits& edits_;
    RunningApps& apps_;
    IgnoredOutages& ignored_;
    RuleList& list_;
    WindowState& window_;
    Sounds& sounds_;
    Links& links_;
    std::unique_ptr<ProtectionChecklist> checklist_;
    Date launchedAt_;
    std::optional<bool> soundProtected_;
    std::set<std::string> soundWarnings_;
    bool serviceRemoved_ = false;
};

}  // namespace vorlane
