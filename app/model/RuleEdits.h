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

#include <QObject>

#include "engine/model/RoutingProfile.h"
#include "engine/support/Uuid.h"

namespace vorlane {

class AwaitingProxy;
class History;
class Notices;
class ProfileStore;
class Prompts;
class ProxyList;
class RuleList;
class RunningApps;
class Sounds;
class WindowState;
namespace platform {
class Clock;
}

class RuleEdits final : public QObject {
    Q_OBJECT
public:
    // `applicationFolders`: where desktop entries count as installed apps.
    RuleEdits(ProfileStore& store, RuleList& list, AwaitingProxy& awaiting, ProxyList& proxies, RunningApps& apps,
              WindowState& window, History& history, Prompts& prompts, Notices& notices, Sounds& sounds,
              const platform::Clock& clock, std::vector<std::string> applicationFolders);

    // Nothing changes for the same mode or an id that names nothing. Switching to direct or
    // around the VPN asks first; proxy mode without a proxy takes the first one, or, when
    // there is none, says so and opens the proxies page.
    void setMode(AppMode mode, const Uuid& id);
    void setModes(AppMode mode, const std::vector<Uuid>& ids);
    // Shows the proxies page with this proxy (or the selected one, or the first) selected.
    void openProxies(const std::optional<Uuid>& proxyID);
    // The proxies page with that proxy, its edit sheet open.
    void openProxyEditor(const Uuid& proxyID);
    // Puts the rules in proxy mode on this proxy; a proxy that is gone changes nothing.
    void setProxy(const Uuid& proxyID, const Uuid& id);
    void setProxies(const Uuid& proxyID, const std::vector<Uuid>& ids);

    // Turns the apps the user chose (installed desktop entries, app folders or executables)
    // into rules: on the default proxy when there is one, a browser with its own gateway port.
    void addApps(const std::vector<std::string>& locations, bool showOverview);

    // Rules made in proxy mode before any proxy existed: they get the first proxy added.
    // Stored under "awaitingProxy" after every change.
    const std::set<Uuid>& awaitingProxy() const;
    void setAwaitingProxy(std::set<Uuid> ids);
    void dropAwaiting(const Uuid& id);

    // A journal line for a rule's new route.
    void journalRoute(const Uuid& id, AppMode mode, const std::optional<Uuid>& proxyID);

signals:
    // An app rule's route changed: the rules that follow their proxy's exit take its time zone.
    void appRoutesChanged();
    // An edit asks for the main window to be shown and brought to the front.
    void mainWindowRequested();

private:
    void applyMode(AppMode mode, const Uuid& id, const std::optional<Uuid>& proxyID);
    void applyModes(AppMode mode, const std::vector<Uuid>& ids);
    void applyProxy(const Uuid& proxyID, const std::vector<Uuid>& ids);
    // Asks before rules move off another proxy; `go` runs when confirmed (or nothing to ask).
    void confirmProxySwitch(const std::string& name, const Uuid& proxyID, std::function<void()> go);

    ProfileStore& store_;
    RuleList& list_;
    AwaitingProxy& awaiting_;
    ProxyList& proxies_;
    RunningApps& apps_;
    WindowState& window_;
    History& history_;
    Prompts& prompts_;
    Notices& notices_;
    Sounds& sounds_;
    const platform::Clock& clock_;
    const std::vector<std::string> applicationFolders_;
};

}  // namespace vorlane
