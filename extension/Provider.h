#pragma once
// The extension's principal object: it owns every engine object of the daemon, starts from the
// saved state, answers the app's messages, keeps its files and heartbeat, runs the one-second
// timer and the path monitor, checks proxies and looks up exits, and runs one browser gateway
// per browser route. Flows reach it from a FlowSource.
//
// Threads: start, stop, wake and app messages come from the daemon's message threads; the
// timer, the path reports and their follow-ups run on the engine queue; checks, lookups and
// gateways run on the I/O executor. One non-recursive lock guards the shared members below; it
// is held only to copy, swap, insert or remove, never across file or network work or a call
// into a session or gateway (the status build only asks gateways whether they listen).
// Callbacks handed out hold the provider weakly.
//
// The provider's operations live in several files: Provider.cpp (life cycle and session
// registry), EngineTimer.cpp (timer, path monitor, around-VPN check), BrowserGateways.cpp,
// AppMessages.cpp (apply, status, check) and ProxyChecks.cpp.
#include <sys/types.h>

#include <atomic>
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
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "engine/exitcheck/ExitLookup.h"
#include "engine/exitcheck/ExitLookupRateLimit.h"
#include "engine/exitcheck/ProxyProbe.h"
#include "engine/gateway/HTTPGateway.h"
#include "engine/model/EngineState.h"
#include "engine/model/PinnedAddresses.h"
#include "engine/model/RuleIndex.h"
#include "engine/protocol/ActivityLog.h"
#include "engine/protocol/EngineStatus.h"
#include "engine/protocol/IncidentLog.h"
#include "engine/protocol/ProxyHealth.h"
#include "engine/support/InstallPaths.h"
#include "engine/traffic/DirectResolver.h"
#include "engine/traffic/PhysicalNetwork.h"
#include "engine/traffic/ProcessPathResolver.h"
#include "engine/traffic/ProxyDNS.h"
#include "engine/traffic/SocketOwnerLookup.h"
#include "engine/traffic/ScopedRoute.h"
#include "engine/traffic/UpstreamConnector.h"
#include "extension/EngineQueue.h"
#include "extension/ExtensionConfig.h"
#include "extension/FlowSource.h"
#include "extension/Heartbeat.h"
#include "extension/LookupRules.h"
#include "extension/PlaceholderFile.h"
#include "extension/ProxyFlowSession.h"
#include "extension/Relay.h"
#include "extension/SniffRelay.h"
#include "extension/ReportCache.h"
#include "extension/StateStore.h"
#include "extension/StoppableTasks.h"
#include "platform/Clock.h"
#include "platform/KernelPipe.h"
#include "platform/Logger.h"
#include "platform/PathMonitor.h"
#include "platform/ProcessTable.h"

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
    // Whether the kernel guard an earlier run left is whole (it kept pinned processes and claimed
    // addresses offline while no daemon ran); asked once at the start, before the flow source
    // takes over. Empty: there is never one.
    std::function<bool()> guardLeft;
};

class Provider : public FlowHandler, public std::enable_shared_from_this<Provider> {
public:
    using Completion = std::function<void(std::optional<std::string> error)>;
    // The encoded reply, or absent when it could not be encoded.
    using Reply = std::function<void(std::optional<std::string> reply)>;

    // The most sessions open at once.
    static constexpr std::size_t kMaximumSessions = 4096;
    // An around-VPN connection that opened this recently (seconds) makes around-VPN available
    // even when the current probe fails.
    static constexpr double kBypassSuccessWindow = 600.0;

    // Builds the engine objects (and reads only "engine-pinned.json"); nothing starts yet.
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
    // After the machine slept (the timer notices: time since boot ran ahead of the uptime):
    // checks the proxies in use.
    void wake();

    // --- flow admission (FlowAdmission.cpp) -------------------------------------------------
    bool handleNewFlow(const std::shared_ptr<AppProxyFlow>& flow) override;
    bool handleNewUDPFlow(const std::shared_ptr<AppProxyUDPFlow>& flow,
                          const std::optional<HostEndpoint>& initialRemoteEndpoint) override;

    // --- app messages (AppMessages.cpp) ----------------------------------------------------
    // Answers one request document; `reply` is called exactly once (for "check", after every
    // requested check ended). Returns at once: a status is answered on the calling thread,
    // applies run on the blocking pool in the order they came, one at a time.
    void handleAppMessage(std::string message, Reply reply);
    // Validates, saves and installs a state; one apply at a time, from validation through the
    // gateways. Throws RuleError (validation) or std::system_error (the state file).
    void apply(EngineState state);
    EngineStatus status();
    // The digest a status carries while this engine routes by `state` (keyed with this run's
    // key).
    std::string stateDigest(const EngineState& state) const { return state.digest(digestKey_); }

    // --- checks (ProxyChecks.cpp) ----------------------------------------------------------
    // Starts checks of the proxies in use, and of the unused ones too with `includeUnused`
    // (of either, those due only, with `dueOnly`); returns at once.
    void runChecks(bool dueOnly, bool includeUnused);
    // Probes one proxy and, when due or asked, looks up its exit; the outcome goes into its
    // health. Never throws.
    asio::awaitable<void> checkProxy(Uuid proxyID, bool lookup, bool used);

    // --- browser gateways (BrowserGateways.cpp) ---------------------------------------------
    // Brings the running gateways in line with the state's browser routes.
    void updateGateways();

    // --- what the source diverts (DivertClaiming.cpp) -----------------------------------------
    // Tells the flow source what the applied rules and the remembered addresses claim; the work
    // runs on the blocking pool, and claims asked for while one waits are made by that one.
    void claimFlows();

    // --- session registry (SessionRegistry.cpp) -----------------------------------------------
    // Admits a session while fewer than kMaximumSessions are open and, for a session of a
    // route, while the route's rule signature still reads `signature`.
    bool registerSession(const Uuid& id, std::shared_ptr<ProxyFlowSession> session, const std::optional<Uuid>& route,
                         const std::optional<std::string>& signature);
    // A session ended on its own: its entry goes.
    void sessionFinished(const Uuid& id);
    // The route's last error, reported in its status.
    void noteRouteError(const std::optional<Uuid>& route, const std::string& text);
    // A refused connection of the route: counted, booked as an incident, and its proxy checked
    // again unless that happened in the last 5 seconds.
    void noteRefusal(const std::optional<Uuid>& route, const std::string& text);

    // The number of open sessions.
    std::size_t sessionCount() const;

    PinnedAddresses& pinned() { return pinned_; }
    ProxyDNS& dns() { return dns_; }
    const StateStore& store() const { return store_; }
    // The rules of the applied state, indexed; replaced as a whole by each apply.
    std::shared_ptr<const RuleIndex> rules() const;

private:
    struct RouteError {
        std::string text;
        Date at;
    };
    struct SessionEntry {
        std::shared_ptr<ProxyFlowSession> session;
        std::optional<Uuid> route;
    };
    struct Bypass {
        bool available = false;
        std::optional<std::string> error;
    };
    // The path as the monitor last reported it: satisfied when any interface is usable.
    struct Path {
        bool satisfied = false;
        std::vector<std::string> interfaces;
        friend bool operator==(const Path&, const Path&) = default;
    };
    // The applied state and what is derived from it once per apply.
    struct Applied {
        std::shared_ptr<const RuleIndex> rules;  // holds the state itself
        std::string digest;
        std::unordered_map<Uuid, std::string> signatures;
        std::set<Uuid> trackedIDs;  // app rules and the sites' tracked identifiers
        bool placeholderNames = false;
        std::unordered_map<Uuid, std::string> bundles;  // each app rule's canonical bundle path  // some site's names are answered with placeholders for every app
        const EngineState& state() const { return rules->state(); }
    };

    Provider(ProviderParts parts, ProviderSettings settings);

    // FlowAdmission.cpp
    std::shared_ptr<const Applied> snapshot() const;
    bool admitFlow(const std::shared_ptr<AppProxyFlow>& flow);
    bool admitUDPFlow(const std::shared_ptr<AppProxyUDPFlow>& flow, const std::optional<std::string>& host,
                      std::uint16_t port);
    bool admitApp(const std::shared_ptr<AppProxyFlow>& flow, const std::shared_ptr<AppProxyTCPFlow>& tcp,
                  const FlowDecision& decision, const FlowFacts& facts, const Applied& snapshot);
    // False when the site's rule refused the flow.
    bool startSiteRelay(const std::shared_ptr<AppProxyTCPFlow>& flow, const SiteRule& rule, const std::string& siteHost,
                        std::uint16_t port, const Applied& snapshot);
    std::optional<std::string> pathOf(const FlowMetadata& metadata);
    // Remembers the address for the site's domain (a flow that went the site's way named it).
    void rememberAddress(const std::string& address, const SiteRule& rule, Date now);
    void startRelay(const std::shared_ptr<AppProxyTCPFlow>& flow, UpstreamTarget target,
                    const std::optional<Uuid>& route, const Applied& snapshot);
    void startSniffRelay(const std::shared_ptr<AppProxyTCPFlow>& flow, std::string host, std::optional<std::string> path,
                         std::uint16_t port, std::string signingID, bool ownerUnknown);
    void startDNSRelay(const std::shared_ptr<AppProxyFlow>& flow, const Uuid& route, const Applied& snapshot);
    // Answers the names of the sites that get placeholders, passes the other questions on.
    void startSplitDNSRelay(const std::shared_ptr<AppProxyUDPFlow>& flow, const std::shared_ptr<const Applied>& applied);
    void reject(AppProxyFlow& flow, const std::optional<Uuid>& route, const std::string& text);
    void countBlocked(const std::optional<Uuid>& route);
    UpstreamConnect sessionUpstream() const;
    asio::any_io_executor sessionExecutor(const AppProxyFlow& flow) const;

    // DivertClaiming.cpp
    // The routes of bundles the source cannot tell apart get a route error that says so (and
    // lose it once the bundle is told apart again); each new failure is logged.
    void noteUnclaimed(const Applied& applied, const FlowSource::Unclaimed& unclaimed);

    // SessionRegistry.cpp
    static std::optional<std::string> signatureOf(const Applied& applied, const std::optional<Uuid>& route);
    Relay::Callbacks relayCallbacks(const Uuid& id, const std::optional<Uuid>& route, UpstreamTarget target);
    SniffRelay::Callbacks sniffCallbacks(const Uuid& id, std::string host, std::optional<std::string> path,
                                         std::uint16_t port, std::string signingID, bool ownerUnknown);
    SniffPlan sniffDecision(const std::optional<Bytes>& firstBytes, const std::string& host,
                            const std::optional<std::string>& path, std::uint16_t port, const std::string& signingID,
                            bool ownerUnknown);
    bool sniffBind(const Uuid& id, const SniffPlan& plan);
    bool bindSniffedRoute(const Uuid& id, const std::optional<Uuid>& route,
                          const std::optional<std::string>& signature);  // lock held
    // A failed upstream connection of a relay: booked for its route unless it went direct.
    void bookConnectFailure(const std::optional<Uuid>& route, const UpstreamTarget& target,
                            const std::exception_ptr& failure);

    Applied prepare(EngineState state) const;
    void tunnelReady(std::optional<std::string> error, const Completion& completion,
                     std::size_t applications);

    // EngineTimer.cpp
    void startTimers();
    // What the timer's handler keeps from tick to tick.
    struct Ticks {
        std::int64_t count = 0;
        std::optional<std::pair<double, double>> last;  // uptime and time since boot
    };
    void tick(Ticks& ticks);
    // Builds the rule index again when an app rule's folder now leads elsewhere (each tick).
    void followMovedBundles();
    void pathChanged(const Path& path, std::optional<Path>& last);
    void maintain();
    asio::awaitable<void> checkBypass();
    void spawnBypassCheck();
    void removeScopedRoute();

    // BrowserGateways.cpp
    void syncGateways();  // applying_ held
    static asio::awaitable<GatewayResolution> resolveGatewayRequest(std::weak_ptr<Provider> weak, Uuid route,
                                                                    std::string host, std::uint16_t port);
    asio::awaitable<GatewayResolution> resolveGatewayTarget(Uuid route, std::string host, std::uint16_t port);
    // The decision as a target, or its refusal booked (a block or a refused connection of the route).
    GatewayResolution gatewayTarget(const Applied& applied, const Uuid& route, const GatewayDecision& decision,
                                    const std::string& targetHost, const std::string& host, std::uint16_t port);
    // Whether the holder of a gateway client's socket may use the route's gateway; absent: it
    // could not be told.
    bool authorizeGatewayPeer(const Uuid& route, const std::optional<SocketOwner>& holder);
    std::shared_ptr<HTTPGateway> makeGateway(const Uuid& route, std::uint16_t port);
    RouteStatus routeStatus(const AppRoute& route) const;  // lock held

    // ProxyChecks.cpp
    struct CheckStart {
        ProxyProfile proxy;
        std::string password;
        ProxyHealth health;
    };
    void spawnCheck(const Uuid& proxyID, bool lookup, bool used);
    std::optional<CheckStart> beginCheck(const Uuid& proxyID);
    // Why a probe found no exit address; `proxyAnswered`: the proxy took the connection and
    // answered, what failed lay behind it.
    struct ProbeFailure {
        std::string reason;
        bool proxyAnswered = false;
    };
    // The exit address and latency, or the failure.
    asio::awaitable<std::variant<ProxyProbe::Result, ProbeFailure>> probe(ProxySettings settings);
    // The new report, or the lookup's failure as the report error.
    asio::awaitable<void> lookUpExit(ProxySettings settings, ProxyHealth& health);
    bool admitLookup(const Uuid& proxyID, LookupRules::LookupWish wish, Date now, ProxyHealth& health);
    // Stores the outcome; whether the proxy's report changed (and the reports must be saved).
    bool finishCheck(const ProxyProfile& proxy, ProxyHealth health);
    bool isDue(const Uuid& proxyID, Date now) const;  // lock held
    ReportCache::Reports reportsToSave() const;  // lock held
    // Saves the reports as the health records hold them when the save runs. Saves run one at
    // a time, so that the file ends with the latest reports whatever order checks end in.
    void saveReports();
    void checkAndReply(std::vector<Uuid> proxies, bool lookup, Reply reply);
    void applyAndReply(EngineState state, const Reply& reply);

    ProviderParts parts_;
    // The key of the state digest the status reports: random for each run and only ever in
    // this process's memory, so that the digest tells states apart but gives away no password.
    const std::string digestKey_;
    const std::shared_ptr<platform::PipePool> pipes_;
    const ProviderSettings settings_;
    StateStore store_;
    ProcessPathResolver processPaths_;
    ProxyDNS dns_;
    PlaceholderFile placeholders_;  // dns_'s table across restarts
    // Who holds a gateway client's socket: the flow source's lookup, else the processes'.
    const std::shared_ptr<SocketOwnerLookup> peers_;
    ActivityLog activity_;
    PinnedAddresses pinned_;
    IncidentLog incidents_;
    ReportCache reports_;
    Heartbeat heartbeat_;
    std::mutex savingReports_;
    std::mutex applying_;  // one apply (or gateway update) at a time, from validation to gateways
    asio::strand<asio::any_io_executor> applies_;  // applies asked for by messages, in order
    StoppableTasks tasks_;  // checks and lookups; cancelled by stop

    mutable std::mutex lock_;  // guards every member below
    bool unverifiedPeerLogged_ = false;
    std::shared_ptr<const Applied> applied_;
    std::unordered_map<Uuid, SessionEntry> sessions_;
    std::map<Uuid, std::shared_ptr<HTTPGateway>> gateways_;
    std::map<Uuid, ProxyHealth> health_;
    std::map<Uuid, RouteError> routeErrors_;
    // Bundles whose processes the source could not tell apart at the last claim, with why.
    std::map<std::string, std::string> unclaimed_;
    Date startedAt_;
    std::optional<Date> unroutedSince_;
    std::set<Uuid> checking_;
    std::map<Uuid, Date> lookedUp_;
    ExitLookup::RateLimit lookups_;
    std::optional<Bypass> bypass_;
    bool checkingBypass_ = false;

    // The timer and the path monitor run between a successful start and stop; the heartbeat's
    // lock keeps a timer beat from landing after the clean one of the stop.
    std::mutex heartbeatLock_;
    bool stopped_ = false;
    bool folderRefused_ = false;  // the state folder is shared: the engine did not start
    std::atomic<bool> claimWaiting_{false};
    bool timersRunning_ = false;
};

}  // namespace vorlane
