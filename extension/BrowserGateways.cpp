// One local HTTP gateway per browser route: which run, how each is wired, and who may use it.
#include <filesystem>

#include "engine/support/Blocking.h"
#include "engine/support/IPLiteral.h"
#include "extension/BrowserGateways.h"

namespace vorlane {
namespace {

constexpr const char* kStopped = "extension stopped";

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

BrowserGateways::BrowserGateways(Parts parts, Settings settings, const Lifetime& lifetime)
    : parts_(std::move(parts)),
      settings_(std::move(settings)),
      lifetime_(lifetime) {}

void BrowserGateways::sync() {
    std::vector<std::shared_ptr<HTTPGateway>> stale;
    std::vector<std::pair<Uuid, std::uint16_t>> toStart;
    {
        const auto applied = snapshot();
        const std::lock_guard guard(lock_);
        std::map<Uuid, std::uint16_t> wanted;
        for (const auto& route : applied->state().profile.routes)
            if (route.browser) wanted.emplace(route.id, route.browser->gatewayPort);
        for (auto running = gateways_.begin(); running != gateways_.end();) {
            const auto want = wanted.find(running->first);
            if (want == wanted.end() || want->second != running->second->port()) {
                stale.push_back(std::move(running->second));
                running = gateways_.erase(running);
            } else {
                ++running;
            }
        }
        for (const auto& [id, port] : wanted)
            if (!gateways_.contains(id)) toStart.emplace_back(id, port);
    }
    // Stale gateways give up their ports before new ones take theirs.
    for (const auto& gateway : stale) gateway->stop();
    for (const auto& [id, port] : toStart) {
        auto gateway = makeGateway(id, port);
        try {
            gateway->start();
        } catch (const std::exception& error) {
            noteRouteError(id, std::string("browser gateway not running: ") + error.what());
            continue;
        }
        const std::lock_guard guard(lock_);
        gateways_.insert_or_assign(id, std::move(gateway));
    }
}

std::shared_ptr<HTTPGateway> BrowserGateways::makeGateway(const Uuid& route, std::uint16_t port) {
    const std::weak_ptr<BrowserGateways> weak = lifetime_.weak(this);
    GatewayResolveAsync resolve = [weak, route](std::string host, std::uint16_t targetPort) {
        return resolveGatewayRequest(weak, route, std::move(host), targetPort);
    };
    HTTPGateway::Options options = settings_.gateway;
    if (!options.pipes) options.pipes = parts_.pipes;
    options.onFailure = [weak, route](const std::string& text) {
        if (const auto self = weak.lock()) {
            self->noteRouteError(route, text);
            self->noteRefusal(route, text);
        }
    };
    options.onListenerFailure = [weak, route](const std::string& text) {
        if (const auto self = weak.lock()) self->noteRouteError(route, text);
    };
    options.onBytes = [weak, route](std::size_t count) {
        if (const auto self = weak.lock())
            self->parts_.activity.record(ActivityLog::Event::bytes(static_cast<std::int64_t>(count)), route,
                                         self->parts_.clock.now());
    };
    options.onOpened = [weak, route] {
        if (const auto self = weak.lock())
            self->parts_.activity.record(ActivityLog::Event::opened(), route, self->parts_.clock.now());
    };
    // A browser refused for want of descriptors is a refused connection of the route; the
    // shortage itself is its last error (onListenerFailure, once per shortage).
    options.onTurnedAway = [weak, route] {
        if (const auto self = weak.lock())
            self->parts_.activity.record(ActivityLog::Event::refused(), route, self->parts_.clock.now());
    };
    // The kernel's record (or a holder found before) answers at once; only a scan of /proc (a
    // socket no pinned process made, of a process not seen yet) runs on the blocking pool.
    options.authorize = [weak, route, port](std::uint16_t clientPort) -> asio::awaitable<bool> {
        const auto self = weak.lock();
        if (!self) co_return false;
        using Outcome = SocketOwnerLookup::Look::Outcome;
        auto ends = SocketEnds::loopback(clientPort, port, true);
        ends.network = self->parts_.network;
        const auto look = self->parts_.owners->look(ends);
        if (look.outcome == Outcome::owner) co_return self->authorizeGatewayPeer(route, look.owner);
        if (look.outcome == Outcome::unknown || look.socket == 0) co_return self->authorizeGatewayPeer(route, std::nullopt);
        auto check = [self, route, socket = look.socket] {
            return self->authorizeGatewayPeer(route, self->parts_.owners->search(socket, true));
        };
        co_return co_await onBlockingPool(self->parts_.blocking, std::move(check));
    };
    auto gateway = HTTPGateway::create(parts_.io, port, std::move(resolve), parts_.upstream.function(), std::move(options));
    return gateway;
}

asio::awaitable<GatewayResolution> BrowserGateways::resolveGatewayRequest(std::weak_ptr<BrowserGateways> weak,
                                                                          Uuid route, std::string host,
                                                                          std::uint16_t port) {
    const auto self = weak.lock();
    if (!self) co_return std::string(kStopped);
    co_return co_await self->resolveGatewayTarget(route, std::move(host), port);
}

asio::awaitable<GatewayResolution> BrowserGateways::resolveGatewayTarget(Uuid route, std::string host, std::uint16_t port) {
    const auto applied = snapshot();
    const RuleIndex& rules = *applied->rules;
    GatewayDecision decision = rules.gatewayDecision(route, host);
    std::string targetHost = host;
    // A name no rule governs still meets the rules of the addresses it leads to, where the
    // gateway connects to them itself: the lookup the connection makes anyway, made first.
    // A proxy's names are the proxy's to look up: they are never looked up here.
    const bool direct = std::holds_alternative<GatewayDecision::Direct>(decision.value);
    if ((direct || std::holds_alternative<GatewayDecision::Bypass>(decision.value)) && rules.hasAddressRules() &&
        !Upstream::isIPLiteral(host)) {
        std::vector<std::string> addresses;
        try {
            addresses = co_await parts_.upstream.addresses(direct ? UpstreamTarget::direct(host, port)
                                                                  : UpstreamTarget::bypass(host, port));
        } catch (const std::exception&) {
            // The connection fails on its own and says why.
        }
        for (const auto& address : addresses) {
            if (auto byAddress = rules.gatewayAddressDecision(route, host, address)) {
                decision = std::move(*byAddress);
                targetHost = address;
                break;
            }
        }
    }
    co_return gatewayTarget(*applied, route, decision, targetHost, host, port);
}

GatewayResolution BrowserGateways::gatewayTarget(const AppliedRules::Applied& applied, const Uuid& route,
                                                 const GatewayDecision& decision, const std::string& targetHost,
                                                 const std::string& host, std::uint16_t port) {
    if (const auto* proxy = std::get_if<GatewayDecision::Proxy>(&decision.value))
        return UpstreamTarget::proxy(proxy->settings, targetHost, port);
    if (std::holds_alternative<GatewayDecision::Direct>(decision.value)) return UpstreamTarget::direct(targetHost, port);
    if (std::holds_alternative<GatewayDecision::Bypass>(decision.value)) return UpstreamTarget::bypass(targetHost, port);

    const std::string text = std::get<GatewayDecision::Blocked>(decision.value).text;
    const auto& routes = applied.state().profile.routes;
    const auto appRoute = std::find_if(routes.begin(), routes.end(), [&](const AppRoute& r) { return r.id == route; });
    std::optional<AppMode> governing;
    if (appRoute != routes.end()) {
        const auto own = appRoute->siteRule(host);
        governing = own ? own->mode : appRoute->mode;
    }
    if (governing == AppMode::blocked)
        parts_.events.countBlocked(route);
    else
        noteRefusal(route, text);
    return text;
}

bool BrowserGateways::authorizeGatewayPeer(const Uuid& route, const std::optional<SocketOwner>& holder) {
    // The rule's bundle was made canonical once, at apply; the holder's path is canonical as
    // the owner lookup reports it, so each tunnel compares two texts and asks the file system
    // nothing.
    const auto applied = snapshot();
    const auto found = applied->bundles.find(route);
    if (found == applied->bundles.end()) return false;
    const std::string& bundle = found->second;
    const auto inBundle = [&bundle](const std::string& path) { return pathIsInside(path, bundle); };

    if (!holder) {
        // A program we cannot see could be anyone's: the route's proxy and its login stay ours.
        bool first = false;
        {
            const std::lock_guard guard(lock_);
            first = !std::exchange(unverifiedPeerLogged_, true);
        }
        if (first) parts_.log.error("gateway client owner is not visible to the extension; refusing");
        noteRouteError(route, "browser gateway refused a program it could not identify");
        return false;
    }
    if (!inBundle(holder->path)) {
        noteRouteError(route, "browser gateway rejected another program: " + fileName(holder->path));
        return false;
    }
    // The user of the process found holding the socket (or that made it), never of a later
    // one given its id: the route's rule is its user's, and so are the proxy and its login.
    const auto& user = holder->userID;
    if (!user || *user != settings_.user) {
        noteRouteError(route, "browser gateway rejected a program of another user: " + fileName(holder->path));
        return false;
    }
    return true;
}

void BrowserGateways::closeClients(const std::set<Uuid>& routes) {
    std::vector<std::shared_ptr<HTTPGateway>> dropClients;
    {
        const std::lock_guard guard(lock_);
        for (const auto& id : routes)
            if (const auto gateway = gateways_.find(id); gateway != gateways_.end()) dropClients.push_back(gateway->second);
    }
    for (const auto& gateway : dropClients) gateway->closeClients();
}

void BrowserGateways::stopAll() {
    std::vector<std::shared_ptr<HTTPGateway>> gateways;
    {
        const std::lock_guard guard(lock_);
        for (auto& [id, gateway] : gateways_) gateways.push_back(std::move(gateway));
        gateways_.clear();
    }
    for (const auto& gateway : gateways) gateway->stop();
}

bool BrowserGateways::isListening(const Uuid& route) const {
    const std::lock_guard guard(lock_);
    const auto gateway = gateways_.find(route);
    return gateway != gateways_.end() && gateway->second->isListening();
}

}  // namespace vorlane
