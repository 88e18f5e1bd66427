#pragma once
// Edits of rules' routes: the mode of one rule, of several or of a group (asking first where
// the switch takes a rule off its protection), pinning rules to a proxy (asking first where a
// rule moves from another proxy), adding apps as rules, and the rules that wait for a first
// proxy. Every change ends in the model's one observer of the profile, which saves and pushes.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/model/RoutingProfile.h"
#include "engine/support/Uuid.h"

namespace vorlane {

class AppModel;

class RuleEdits {
public:
    explicit RuleEdits(AppModel& model);

    // Nothing changes for the same mode or an id that names nothing. Switching to direct or
    // around the VPN asks first; proxy mode without a proxy takes the first one, or, when
    // there is none, says so and opens the proxies page.
    void setMode(AppMode mode, const Uuid& id);
    void setModes(AppMode mode, const std::vector<Uuid>& ids);
    // Shows the proxies page with this proxy (or the selected one, or the first) selected.
    void openProxies(const std::optional<Uuid>& proxyID);
    // Puts the rules in proxy mode on this proxy; a proxy that is gone changes nothing.
    void setProxy(const Uuid& proxyID, const Uuid& id);
    void setProxies(const Uuid& proxyID, const std::vector<Uuid>& ids);

    // Turns the apps the user chose (installed desktop entries, app folders or executables)
    // into rules: on the default proxy when there is one, a browser with its own gateway port.
    void addApps(const std::vector<std::string>& locations, bool showOverview);

    // Rules made in proxy mode before any proxy existed: they get the first proxy added.
    // Stored under "awaitingProxy" after every change.
    const std::set<Uuid>& awaitingProxy() const { return awaiting_; }
    void setAwaitingProxy(std::set<Uuid> ids);
    void dropAwaiting(const Uuid& id);

    // A journal line for a rule's new route.
    void journalRoute(const Uuid& id, AppMode mode, const std::optional<Uuid>& proxyID);

private:
    void applyMode(AppMode mode, const Uuid& id, const std::optional<Uuid>& proxyID);
    void applyModes(AppMode mode, const std::vector<Uuid>& ids);
    void applyProxy(const Uuid& proxyID, const std::vector<Uuid>& ids);
    // Asks before rules move off another proxy; `go` runs when confirmed (or nothing to ask).
    void confirmProxySwitch(const std::string& name, const Uuid& proxyID, std::function<void()> go);

    AppModel& model_;
    std::set<Uuid> awaiting_;
};

}  // namespace vorlane
