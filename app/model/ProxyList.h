#pragma once
// The user's proxies: adding pasted proxies, editing and deleting one (asking first), deleting
// all, reordering (the first proxy is the default), their passwords in the password store, and
// what the engine reports of each (health, checks). Rules on a proxy and rules waiting for a
// first proxy are kept in step.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "app/model/Published.h"
#include "engine/apps/ProxyImport.h"
#include "engine/model/RoutingProfile.h"
#include "engine/protocol/EngineStatus.h"
#include "engine/support/Uuid.h"

namespace vorlane {

class AwaitingProxy;
class History;
class Notices;
class ProfileStore;
class Prompts;
class Scheduler;
class SecretChanges;
class Sounds;
struct AddProxyForm;
struct ProxyDraft;
namespace platform {
class Clock;
}

class ProxyList final : public QObject {
    Q_OBJECT
public:
    // The engine's side of the list (its part is made after the list): the engine's last status,
    // with its word on each proxy, and a check of one proxy through the engine.
    class Engine {
    public:
        virtual ~Engine() = default;
        virtual const std::optional<EngineStatus>& status() const = 0;
        // Pushes the state, then asks the engine to check the proxy with an exit lookup; the
        // status it answers with becomes the last one. `done` gets the failure's text, if any.
        virtual void check(const Uuid& proxyID, std::function<void(const std::optional<std::string>&)> done) = 0;
    };

    ProxyList(ProfileStore& store, AwaitingProxy& awaiting, SecretChanges& secrets, History& history, Prompts& prompts,
              Notices& notices, Sounds& sounds, Scheduler& scheduler, const platform::Clock& clock, bool isDemo,
              Engine& engine);

    // The passwords of the proxies, by proxy id, as the password store keeps them.
    Published<ProxyList, std::map<Uuid, std::string>> passwords{this, &ProxyList::passwordsChanged};
    // The proxy selected on the proxies page, and the one whose edit sheet is open.
    Published<ProxyList, std::optional<Uuid>> selectedProxy{this, &ProxyList::selectedProxyChanged};
    Published<ProxyList, std::optional<Uuid>> editingProxy{this, &ProxyList::editingProxyChanged};

    // Reads the passwords of the profile's proxies from the password store (at start), away
    // from the GUI thread: they arrive later. A password the user sets or clears meanwhile
    // stays as the user left it.
    void loadPasswords();
    // Whether the passwords read at start are in (always, once read or when none was asked).
    bool passwordsRead() const { return !reading_; }
    // Runs `then` once the passwords read at start are in: at once when they are.
    void whenPasswordsRead(std::function<void()> then);

    // Adds the proxies not known yet (same host, port and login); how many were added. The
    // first proxy ever added is given to the rules that wait for one.
    std::size_t addProxies(const std::vector<ProxyImport>& imports);
    // "Add" of the add sheet: adds what the sheet holds, names the one proxy of the form as
    // typed, says how many were already in the list, and checks each proxy it added. Returns
    // how many were added.
    std::size_t addFromSheet(const AddProxyForm& sheet);
    // "Save" of the edit sheet: the proxy `id` becomes what the draft says (nothing while the
    // draft is invalid), and the sheet is no longer asked for.
    void saveEdit(const Uuid& id, const ProxyDraft& draft);
    void updateProxy(const ProxyProfile& proxy, const std::string& password);
    // Asks first, saying how many rules use it.
    void requestRemoveProxy(const Uuid& id);
    // Rules on it are blocked until another proxy is chosen for them.
    void removeProxy(const Uuid& id);
    void removeAllProxies();
    void moveProxy(const Uuid& moved, const Uuid& target);
    void moveProxyToTop(const Uuid& id);
    // App rules in proxy mode on this proxy.
    std::vector<AppRoute> appsUsingProxy(const Uuid& id) const;

    std::string password(const Uuid& proxyID) const;
    // The proxy has a login but no password stored for it (once the passwords read at start are
    // in): the engine logs in with an empty one.
    bool lacksPassword(const ProxyProfile& proxy) const;
    // Whether the password store answered the last time it was used.
    bool keyringReachable() const;
    // The engine's last word on the proxy.
    std::optional<ProxyHealth> health(const Uuid& proxyID) const;
    std::optional<ProxyHealth> health(const std::optional<Uuid>& proxyID) const;
    // The same without a copy: a pointer into the last status, null when it has none.
    const ProxyHealth* findHealth(const std::optional<Uuid>& proxyID) const;
    // Pushes the state, then asks the engine to check the proxy with an exit lookup.
    void checkProxy(const Uuid& proxyID);

signals:
    void passwordsChanged();
    void selectedProxyChanged();
    void editingProxyChanged();
    // The first proxy went to rules waiting for one: the rules that follow their proxy's exit
    // take its time zone.
    void appRoutesChanged();

private:
    void savePassword(const std::string& password, const ProxyProfile& proxy);
    void passwordsArrived(const std::vector<ProxyProfile>& read, std::map<Uuid, std::string> found);
    // Notes a password the user changed while the start's read is under way.
    void noteChanged(const Uuid& id);

    ProfileStore& store_;
    AwaitingProxy& awaiting_;
    SecretChanges& secrets_;
    History& history_;
    Prompts& prompts_;
    Notices& notices_;
    Sounds& sounds_;
    Scheduler& scheduler_;
    const platform::Clock& clock_;
    const bool isDemo_;
    Engine& engine_;
    bool reading_ = false;
    std::set<Uuid> changedWhileReading_;
    std::vector<std::function<void()>> waitingForPasswords_;
};

}  // namespace vorlane
