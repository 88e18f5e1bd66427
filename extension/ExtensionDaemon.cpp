#include "extension/ExtensionDaemon.h"

#include <sys/stat.h>

#include <charconv>
#include <csignal>
#include <future>
#include <iostream>
#include <thread>

#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/thread_pool.hpp>

#include "engine/protocol/EngineReply.h"
#include "engine/traffic/AresHostLookup.h"
#include "engine/traffic/DirectResolver.h"
#include "engine/traffic/LoopbackPeer.h"
#include "engine/traffic/PhysicalNetwork.h"
#include "engine/traffic/ScopedRoute.h"
#include "engine/traffic/UpstreamConnector.h"
#include "extension/ControlServer.h"
#include "extension/EventLoops.h"
#include "extension/Provider.h"
#include "extension/StrandQueue.h"
#include "extension/UnchangedRouting.h"
#include "platform/SystemTimes.h"
#include "platform/linux/NetlinkPathMonitor.h"
#include "platform/linux/PolicyRouting.h"
#include "platform/linux/ServiceManager.h"
#include "platform/linux/SystemDNSConfiguration.h"

#ifndef VORLANE_BUILD_STRING
#define VORLANE_BUILD_STRING "development"
#endif

namespace vorlane {
namespace {

constexpr int kBlockingThreads = 3;

unsigned ioThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 2u, 8u);
}

// "host:port/path", the probe's form of an echo endpoint.
ProxyProbe::Echo parseEcho(const std::string& text) {
    const auto slash = text.find('/');
    const auto colon = text.rfind(':', slash);
    if (slash == std::string::npos || colon == std::string::npos || colon == 0)
        throw std::invalid_argument("probe endpoint must read host:port/path: " + text);
    unsigned port = 0;
    const auto digits = text.substr(colon + 1, slash - colon - 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535)
        throw std::invalid_argument("bad port in probe endpoint: " + text);
    return ProxyProbe::Echo{text.substr(0, colon), text.substr(slash), static_cast<std::uint16_t>(port)};
}

}  // namespace

// Declared in the order they are built; destroyed the other way round. The event loops go
// first at the end (see ~ExtensionDaemon), so that work still queued never outlives the
// objects it refers to.
struct ExtensionDaemon::Parts {
    // The divert's claim on the network namespace, held until everything else is gone.
    std::shared_ptr<void> claim;
    std::unique_ptr<platform::Logger> log;
    ExtensionConfig configuration;
    // The engine's shared loop; the control socket's own, so that answers stay quick whatever
    // the relays do; and one loop per core where a diverted connection or a browser's
    // connection to a gateway is served from its accept to its end without a hop between
    // threads. Diverted flows and gateway clients share the core loops: both are relays, and
    // one busy thread per core serves either better than two half-idle ones.
    std::unique_ptr<EventLoops> loops;
    asio::thread_pool blocking{kBlockingThreads};
    platform::NetlinkPathMonitor physicalMonitor;
    platform::NetlinkPathMonitor pathMonitor;
    platform::SystemDNSConfiguration dns;
    platform::PolicyRouting routing;
    std::unique_ptr<UnchangedRouting> unchangedRouting;  // where nothing is diverted
    std::unique_ptr<PhysicalNetwork> physical;
    std::unique_ptr<DirectResolver> resolver;
    std::unique_ptr<AresHostLookup> names;
    std::unique_ptr<ScopedRoute> scopedRoute;
    std::unique_ptr<UpstreamConnector> upstream;
    std::unique_ptr<StrandQueue> queue;
    std::unique_ptr<FlowSource> flows;
    std::shared_ptr<Provider> provider;
    std::shared_ptr<ControlServer> controlServer;
};

ExtensionDaemon::ExtensionDaemon(DaemonOptions options, DivertedFlows divertedFlows)
    : options_(std::move(options)), divertedFlows_(std::move(divertedFlows)), parts_(std::make_unique<Parts>()) {}

ExtensionDaemon::~ExtensionDaemon() {
    if (!parts_) return;
    parts_->blocking.join();
    // What holds a strand, timer or socket of a loop goes before the loops. Work still queued
    // may keep the provider, the server or a gateway and its clients alive a little longer:
    // every loop drops it while all of them, and everything it refers to, still exist.
    parts_->controlServer.reset();
    parts_->provider.reset();
    parts_->flows.reset();
    parts_->queue.reset();
    // Lookups still under way end while the loops of their callers exist (stopped: no new one
    // starts), which then drop those callers with the rest of their work.
    if (parts_->loops) parts_->loops->stop();
    parts_->names.reset();
    parts_->loops.reset();
}

int ExtensionDaemon::run() {
    auto& p = *parts_;
    p.log = platform::makeSystemLogger(std::string(platform::kEngineCategory),
                                       {options_.logToStandardError, options_.logToSystemLog});
    const bool diverts = options_.flowSource == "linux";
    // One daemon diverts a network namespace: a second one is refused before it reads or writes
    // anything (its state folder, heartbeat, control socket, kernel programs, divert).
    if (diverts && divertedFlows_.claimNamespace) {
        auto claimed = divertedFlows_.claimNamespace();
        if (const auto* refusal = std::get_if<std::string>(&claimed)) {
            p.log->error(*refusal);
            if (!options_.logToStandardError) std::cerr << "vorlane-extension: " << *refusal << "\n";
            return 1;
        }
        p.claim = std::get<std::shared_ptr<void>>(std::move(claimed));
    }
    p.configuration = ExtensionConfig::load(options_.configFile);
    const platform::Clock& clock = platform::SystemClock::shared();
    p.loops = std::make_unique<EventLoops>(ioThreads(), ioThreads());
    const auto io = p.loops->shared().get_executor();
    const auto cores = p.loops->coreExecutors();

    // Where the daemon diverts the machine's traffic, every socket of its own carries the exempt
    // mark, so that its upstream connections, lookups and probes are never diverted again.
    const std::optional<std::uint32_t> ownMark = diverts ? std::optional(divertedFlows_.exemptMark) : std::nullopt;
    PhysicalNetwork::Options physicalOptions;
    physicalOptions.socketMark = ownMark;
    physicalOptions.probeHost = p.configuration.bypassProbeHost;
    physicalOptions.probePort = p.configuration.bypassProbePort;
    DirectResolver::Options resolverOptions;
    resolverOptions.socketMark = ownMark;
    UpstreamConnector::Options upstreamOptions;
    upstreamOptions.socketMark = ownMark;
    p.physical = std::make_unique<PhysicalNetwork>(p.physicalMonitor, p.dns, clock, physicalOptions);
    p.resolver = std::make_unique<DirectResolver>(*p.physical, p.dns, clock, resolverOptions);
    // Policy rules and routes are the divert's: a daemon that diverts nothing leaves the
    // machine's routing as it is.
    platform::ScopedRouting* routing = &p.routing;
    if (!diverts) {
        p.unchangedRouting = std::make_unique<UnchangedRouting>(p.routing);
        routing = p.unchangedRouting.get();
    }
    p.scopedRoute = std::make_unique<ScopedRoute>(*routing, clock);
    upstreamOptions.blocking = p.blocking.get_executor();
    // The daemon's own name lookups (proxies known by name, names the direct resolver could not
    // answer) carry the exempt mark like its other sockets.
    p.names = std::make_unique<AresHostLookup>(AresHostLookup::Options{ownMark});
    upstreamOptions.names = p.names.get();
    p.upstream = std::make_unique<UpstreamConnector>(*p.resolver, *p.physical, *p.scopedRoute, upstreamOptions);
    p.queue = std::make_unique<StrandQueue>(io);
    // One pool of pipes for every kernel-path relay of the daemon: sessions, handed-back flows
    // and gateways take them while bytes move, so idle connections hold none.
    const auto pipes = std::make_shared<platform::PipePool>();
    if (diverts) {
        p.flows = divertedFlows_.makeSource(
            {io, p.blocking.get_executor(), cores, pipes, [log = p.log.get()](const std::string& text) { log->error(text); },
             [log = p.log.get()](const std::string& text) { log->notice(text); }});
    } else {
        p.flows = makeIdleFlowSource([io](std::function<void()> work) { asio::post(io, std::move(work)); });
    }

    ProviderSettings settings;
    settings.stateFolder = options_.stateFolder;
    settings.configuration = p.configuration;
    settings.facts.build = VORLANE_BUILD_STRING;
    settings.facts.bootTime = [] { return platform::bootTime(); };
    settings.facts.installDate = [] {
        const auto program = platform::runningProgram();
        return program ? platform::creationTime(*program) : std::nullopt;
    };
    try {
        if (!options_.probeEndpoints.empty()) {
            settings.probe.endpoints.clear();
            for (const auto& endpoint : options_.probeEndpoints) settings.probe.endpoints.push_back(parseEcho(endpoint));
        }
    } catch (const std::invalid_argument& error) {
        p.log->error(error.what());
        return 1;
    }
    settings.probe.parameters.mark = ownMark;
    if (options_.checkEndpoint) settings.lookup.requests.endpoint = *options_.checkEndpoint;
    settings.lookup.caFile = options_.checkAuthority;
    settings.lookup.connectTo = options_.connectTo;
    settings.lookup.blocking = p.blocking.get_executor();
    settings.gateway.clientExecutors = cores;
    if (diverts) settings.guardLeft = divertedFlows_.guardLeft;

    ProviderParts parts{io,
                        p.blocking.get_executor(),
                        *p.queue,
                        *p.flows,
                        *p.log,
                        clock,
                        LoopbackPeer::steadyUptime,
                        platform::secondsSinceBoot,
                        p.pathMonitor,
                        platform::ProcessTable::system(),
                        *p.physical,
                        *p.resolver,
                        *p.scopedRoute,
                        *p.upstream,
                        {},
                        {},
                        pipes};
    p.provider = Provider::create(std::move(parts), std::move(settings));

    ControlServer::Options control;
    control.socketPath = options_.socketPath;
    control.socketGroup = p.configuration.socketGroup;
    control.readDeadline = options_.readDeadline;
    control.serves = [configuration = p.configuration](uid_t uid) { return configuration.serves(uid); };
    ControlServer::Handlers handlers;
    // Each request is its peer's: the rules it applies and the status it reads are that user's.
    handlers.answer = [provider = p.provider](std::string request, uid_t peer, ControlServer::Reply reply) {
        provider->handleAppMessage(std::move(request), peer, std::move(reply));
    };
    handlers.oversized = [] { return EngineReply::failed(RuleError("unknown command", ErrorCode::kUnknownCommand)).encode(); };
    handlers.refused = [](uid_t uid) {
        const std::string user = std::to_string(uid);
        return EngineReply::failed(RuleError("not allowed: user " + user + " is not one of the users this engine serves",
                                             ErrorCode::kNotAllowed, {user}))
            .encode();
    };
    p.controlServer = ControlServer::create(p.loops->control().get_executor(), std::move(control), std::move(handlers), *p.log);

    // The exit status, decided once: by a failed start, or by the signal that stops the daemon.
    std::promise<int> exitStatus;
    auto finished = std::make_shared<std::once_flag>();
    auto finish = [&exitStatus, finished](int status) { std::call_once(*finished, [&] { exitStatus.set_value(status); }); };

    asio::signal_set signals(p.loops->shared(), SIGTERM, SIGINT);
    signals.async_wait([&finish](const asio::error_code& error, int) {
        if (!error) finish(0);
    });
    p.loops->start();

    p.physical->start();
    p.provider->start([&p, &finish](std::optional<std::string> error) {
        if (error) {
            p.log->error("engine could not start: " + *error);
            finish(1);
            return;
        }
        try {
            p.controlServer->start();
        } catch (const std::exception& failure) {
            p.log->error(std::string("control socket unavailable: ") + failure.what());
            finish(1);
            return;
        }
        // A unit of Type=notify counts as started from here: the app waits for this, not for a
        // socket that answers.
        platform::serviceManager::ready(p.flows->diverts() ? "routing: the machine's traffic is diverted"
                                                           : "serving, diverting nothing (flow source none)");
    });

    const int status = exitStatus.get_future().get();
    platform::serviceManager::stopping();
    signals.cancel();
    p.controlServer->stop();
    p.provider->stop();
    p.physicalMonitor.stop();
    p.loops->stop();
    return status;
}

}  // namespace vorlane
