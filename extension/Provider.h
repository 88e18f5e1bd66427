#pragma once
// The extension's principal object: it owns every engine object of the daemon and the roles
// that work on them, wires each role to the few others it needs, and runs the life cycle:
// start from the saved states and stop (a wake from sleep the timer notices itself: it checks
// the proxies in use). Flows reach it from a FlowSource, the app's messages from the control
// socket, each from one user. Each served user routes by rules of their own, which act on that
// user's processes only (ServedUsers, ServedUser): the roles below that follow one user's rules
// are that user's, the others the engine's. The roles, each with its state, its lock and its
// header:
//   ServedUsers      each served user's routing, made at their first state
//   AppliedRules     a user's applied state and what is derived from it (innermost lock)
//   SessionRegistry  the open sessions of a user's diverted flows (one limit for all)
//   RouteEvents      each of a user's routes' last error, refused and blocked connections
//   ProxyChecks      a user's proxies' health and exit reports
//   BrowserGateways  one local HTTP gateway per browser route of a user
//   FlowAdmission    deciding a new flow by its user's rules and starting the session
//   BypassCheck      the way around a VPN
//   DivertClaiming   what the flow source diverts, for every user's rules
//   EngineTimer      the one-second timer and the path monitor
//   AppMessages      "apply", "status", "rules" and "check"
//   RunState         whether the engine runs, and its heartbeat
// docs/divert.md follows one flow through them.
//
// Locks: each role's lock guards its own members and is held only to copy, swap, insert or
// remove, never across network work, a call into a session, or a call into another role, with
// one exception: a role may read the applied rules under its lock (that lock is innermost).
// AppMessages' applying lock is outermost: an apply holds it from validation through the
// gateways. RunState's lock is held across a beat's write, so that no beat lands after the
// clean one of the stop. Callbacks handed out hold the provider weakly (Lifetime.h).
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include "engine/exitcheck/ExitLookup.h"
#include "engine/exitcheck/ProxyProbe.h"
#include "engine/gateway/HTTPGateway.h"
#include "engine/model/EngineState.h"
#include "engine/model/PinnedAddresses.h"
#include "engine/protocol/ActivityLog.h"
#include "engine/protocol/EngineStatus.h"
#include "engine/protocol/IncidentLog.h"
#include "engine/support/InstallPaths.h"
#include "engine/traffic/DirectResolver.h"
#include "engine/traffic/PhysicalNetwork.h"
#include "engine/traffic/ProxyDNS.h"
#include "engine/traffic/ScopedRoute.h"
#include "engine/traffic/UpstreamConnector.h"
#include "extension/AppMessages.h"
#include "extension/AppliedRules.h"
#include "extension/BrowserGateways.h"
#include "extension/BypassCheck.h"
#include "extension/DivertClaiming.h"
#include "extension/EngineQueue.h"
#include "extension/EngineTimer.h"
#include "extension/ExtensionConfig.h"
#include "extension/FlowAdmission.h"
#include "extension/FlowSource.h"
#include "extension/Heartbeat.h"
#include "extension/Lifetime.h"
#include "extension/PlaceholderFile.h"
#include "extension/ProxyChecks.h"
#include "extension/ProxyFlowSession.h"
#include "extension/RouteEvents.h"
#include "extension/RunState.h"
#include "extension/ServedUser.h"
#include "extension/ServedUsers.h"
#include "extension/SessionRegistry.h"
#include "extension/SniffRelay.h"
#include "extension/StateStore.h"
#include "extension/StoppableTasks.h"
#include "platform/Clock.h"
#include "platform/KernelPipe.h"
#include "platform/Logger.h"
#include "platform/PathMonitor.h"
#include "platform/ProcessTable.h"
#include "platform/linux/divert/GuardVerdict.h"

namespace vorlane {

// What the provider uses and does not own; the daemon (or a test) builds it once.
struct ProviderParts {
    asio::any_io_executor io;        // checks, lookups, gateways
    asio::any_io_executor blocking;  // work that blocks a thread: route changes, process scans
    EngineQueue& queue;
    FlowSource& flows;
    platform::Logger& log;
    const platform::Clock& clock;
    std::function<double()> uptime;      // seconds; only moves forward, stands still in sleep
    std::function<double()> sinceBoot;   // seconds; only moves forward, sleep included
    platform::PathMonitor& pathMonitor;
    const platform::ProcessTable& processes;
    PhysicalNetwork& physical;
    DirectResolver& resolver;
    ScopedRoute& scopedRoute;
    UpstreamConnector& upstream;
    // How the flows' sessions open their upstream streams; empty: through `upstream`.
    UpstreamConnect sessionUpstream = {};
    // The first-bytes wait of sniffed flows; empty: 4 s on a timer.
    SniffRelay::StartWait sniffWait = {};
    // Pipes of the sessions' kernel path, taken while bytes move; empty: a pool of the provider's.
    std::shared_ptr<platform::PipePool> pipes = nullptr;
};

struct ProviderSettings {
    std::string stateFolder = std::string(InstallPaths::kStateFolder);
    ExtensionConfig configuration;
    Heartbeat::Facts facts;
    ProxyProbe::Options probe;
    ExitLookup::LookupOptions lookup;
    StateStore::Writer stateWriter;  // empty: atomic 0600 files
    HTTPGateway::Options gateway;
    // What the kernel guard an earlier run left holds (FlowSource.h); asked once at the start,
    // before the flow source takes over. Empty: there is never one.
    std::function<GuardLeft()> guardLeft;
};

class Provider : public FlowHandler, public std::enable_shared_from_this<Provider> {
public:
    using Completion = std::function<void(std::optional<std::string> error)>;
    // The encoded reply, or absent when it could not be encoded.
    using Reply = AppMessages::Reply;

    // Builds the engine objects; nothing is read and nothing starts yet.
    static std::shared_ptr<Provider> create(ProviderParts parts, ProviderSettings settings);
    ~Provider();
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    // --- life cycle (Provider.cpp) ---------------------------------------------------------
    // Explains the gap since the last run, loads the saved state and reports and starts the
    // flow source; once the source is ready, the gateways, the timer, the path monitor and the
    // checks. `completion` gets the source's error, or none; it is not called when the provider
    // is gone by then.
    void start(Completion completion);
    // Writes a clean heartbeat, saves remembered addresses, stops the timer, the path monitor,
    // the gateways, the sessions and the flow source. Never fails.
    void stop();

    // --- the roles' operations, as the daemon and its tests reach them ----------------------
    bool handleNewFlow(const std::shared_ptr<AppProxyFlow>& flow) override { return admission_.handleNewFlow(flow); }
    bool handleNewUDPFlow(const std::shared_ptr<AppProxyUDPFlow>& flow,
                          const std::optional<HostEndpoint>& initialRemoteEndpoint) override {
        return admission_.handleNewUDPFlow(flow, initialRemoteEndpoint);
    }
    // One message of `user` (the control connection's peer).
    void handleAppMessage(std::string message, uid_t user, Reply reply) {
        messages_.handleAppMessage(std::move(message), user, std::move(reply));
    }
    void apply(EngineState state, uid_t user) { messages_.apply(std::move(state), user); }
    EngineStatus status(uid_t user) { return messages_.status(user); }
    // The digest a status carries while a user's rules are `state` (keyed with this run's key).
    std::string stateDigest(const EngineState& state) const { return users_.digest(state); }
    void claimFlows() { claiming_.claimFlows(); }
    // The routing of a user: their sessions, route events and the rest (ServedUser.h); made
    // now when the user has none yet.
    ServedUser& routingOf(uid_t user) { return users_.obtain(user); }

    ProxyDNS& dns() { return dns_; }

private:
    Provider(ProviderParts parts, ProviderSettings settings);
    void tunnelReady(std::optional<std::string> error, const Completion& completion, std::size_t applications);
    // Says what held through the gap the start judged guarded, counting what the kernel programs
    // could not note until this run held its apps (its first claim made): more than at the start
    // makes the gap unguarded after all. Nothing when no such gap waits.
    void confirmGuardedGap();
    // Loads each served user's saved state (after adopting the earlier layout's); how many
    // applications they hold together.
    std::size_t loadStates(Date now);
    // The addresses an earlier version remembered for every user together, in the engine's own
    // folder, become the remembered addresses of each user whose proxied or blocked site they
    // were remembered for; the file goes.
    void adoptSharedAddresses();
    std::unique_ptr<ServedUser> makeUser(uid_t user);

    // Declared in the order they are built: each role is built after the roles it refers to.
    ProviderParts parts_;
    const std::shared_ptr<platform::PipePool> pipes_;
    const ProviderSettings settings_;
    Lifetime lifetime_;
    StateStore store_;
    ProxyDNS dns_;
    PlaceholderFile placeholders_;  // dns_'s table across restarts
    IncidentLog incidents_;  // the engine's own: its gaps and updates, which every user sees
    Heartbeat heartbeat_;
    StoppableTasks tasks_;  // checks and lookups; cancelled by stop
    asio::strand<asio::any_io_executor> applies_;  // applies asked for by messages, and claims, in order
    RunState run_;
    BypassCheck bypass_;
    const std::shared_ptr<SessionRegistry::Slots> slots_;  // the open sessions of every user
    ServedUser::Shared userParts_;  // what every user's routing shares
    ServedUsers users_;
    DivertClaiming claiming_;
    EngineTimer timer_;
    AppMessages messages_;
    FlowAdmission admission_;
    // The gap the start judged guarded, until confirmGuardedGap(): its incident, what the start
    // knew of it, and the first words of its log line. Written by the start, read by the
    // source's ready callback, which comes after it.
    struct GuardedGap {
        Uuid incident;
        platform::GapFacts facts;
        std::string away;
    };
    std::optional<GuardedGap> guardedGap_;
};

}  // namespace vorlane
