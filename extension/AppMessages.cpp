// The app's messages: "apply" installs a new state, "status" reports, "check" probes proxies
// and answers when every requested check has ended.
#include <atomic>

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "engine/protocol/EngineReply.h"
#include "engine/protocol/EngineRequest.h"
#include "extension/DivertClaims.h"
#include "extension/Provider.h"

namespace vorlane {
namespace {

const RuleError kUnknownCommand("unknown command", ErrorCode::kUnknownCommand);
const RuleError kNoState("no state", ErrorCode::kNoState);
constexpr const char* kModeChanged = "app mode changed";
constexpr const char* kUnroutedReason =
    "saved routes couldn't be read at start; nothing was routed until Vorlane sent them again";

void send(const Provider::Reply& reply, const EngineReply& answer) {
    std::optional<std::string> bytes;
    try {
        bytes = answer.encode();
    } catch (const std::exception&) {
        // sent as no data
    }
    reply(std::move(bytes));
}

}  // namespace

void Provider::handleAppMessage(std::string message, Reply reply) {
    if (message.size() > EngineRequest::kMaxMessageBytes) {
        send(reply, EngineReply::failed(kUnknownCommand));
        return;
    }
    EngineRequest request;
    try {
        request = EngineRequest::decode(message);
    } catch (const std::exception&) {
        send(reply, EngineReply::failed(kUnknownCommand));
        return;
    }
    switch (request.command) {
        case EngineRequest::Command::apply:
            if (!request.state) {
                send(reply, EngineReply::failed(kNoState));
                return;
            }
            asio::post(applies_, [self = shared_from_this(), state = std::move(*request.state),
                                  reply = std::move(reply)]() mutable {
                self->applyAndReply(std::move(state), reply);
            });
            return;
        case EngineRequest::Command::status: send(reply, EngineReply(std::nullopt, status())); return;
        case EngineRequest::Command::rules: {
            EngineReply answer(std::nullopt, status());
            {
                const std::lock_guard guard(lock_);
                answer.rules = applied_->state().profile;
            }
            send(reply, answer);
            return;
        }
        case EngineRequest::Command::check: {
            std::vector<Uuid> proxies;
            if (request.proxyID) {
                proxies.push_back(*request.proxyID);
            } else {
                const std::lock_guard guard(lock_);
                for (const auto& proxy : applied_->state().profile.proxies) proxies.push_back(proxy.id);
            }
            checkAndReply(std::move(proxies), request.wantsLookup(), std::move(reply));
            return;
        }
    }
}

void Provider::applyAndReply(EngineState state, const Reply& reply) {
    try {
        apply(std::move(state));
    } catch (const RuleError& error) {
        send(reply, EngineReply::failed(error, status()));
        return;
    } catch (const std::exception& error) {
        // The state file could not be written.
        send(reply, EngineReply::failed(RuleError(error.what(), ErrorCode::kStateNotSaved, {error.what()}), status()));
        return;
    }
    send(reply, EngineReply(std::nullopt, status()));
}

void Provider::checkAndReply(std::vector<Uuid> proxies, bool lookup, Reply reply) {
    auto finish = [self = shared_from_this(), reply = std::move(reply)] {
        send(reply, EngineReply(std::nullopt, self->status()));
    };
    if (proxies.empty()) {
        finish();
        return;
    }
    auto remaining = std::make_shared<std::atomic<std::size_t>>(proxies.size());
    for (const auto& id : proxies) {
        auto body = [self = shared_from_this(), id, lookup]() -> asio::awaitable<void> {
            co_await self->checkProxy(id, lookup, true);
        };
        tasks_.spawn(parts_.io, std::move(body), [remaining, finish](std::exception_ptr) {
            if (--*remaining == 0) finish();
        });
    }
}

void Provider::apply(EngineState next) {
    const std::lock_guard applying(applying_);
    next.profile.validate(true);
    store_.save(next);

    const Date now = parts_.clock.now();
    std::optional<Date> unrouted;
    {
        const std::lock_guard guard(lock_);
        unrouted = std::exchange(unroutedSince_, std::nullopt);
    }
    if (unrouted) incidents_.addUnprotected(*unrouted, now, kUnroutedReason);

    // Everything derived from the new state is built before the lock is taken.
    const auto fresh = std::make_shared<const Applied>(prepare(std::move(next)));
    const EngineState& state = fresh->state();

    std::vector<std::shared_ptr<ProxyFlowSession>> closing;
    std::vector<std::shared_ptr<HTTPGateway>> dropClients;
    std::size_t changedCount = 0;
    bool sitesDiffer = false;
    {
        const std::lock_guard guard(lock_);
        const auto old = std::exchange(applied_, fresh);
        const EngineState& before = old->state();

        std::set<Uuid> changed;
        auto compare = [&](const Uuid& id) {
            const auto a = old->signatures.find(id);
            const auto b = fresh->signatures.find(id);
            const bool inOld = a != old->signatures.end();
            const bool inNew = b != fresh->signatures.end();
            if (inOld != inNew || (inOld && a->second != b->second)) changed.insert(id);
        };
        // The rules of both states: app rules, and sites by their tracked identifier.
        for (const auto& id : old->trackedIDs) compare(id);
        for (const auto& id : fresh->trackedIDs) compare(id);
        changedCount = changed.size();

        sitesDiffer = before.profile.sites != state.profile.sites;
        for (auto entry = sessions_.begin(); entry != sessions_.end();) {
            if (sitesDiffer || (entry->second.route && changed.contains(*entry->second.route))) {
                closing.push_back(std::move(entry->second.session));
                entry = sessions_.erase(entry);
            } else {
                ++entry;
            }
        }
        for (const auto& id : changed) routeErrors_.erase(id);

        auto secret = [](const EngineState& of, const Uuid& id) -> std::optional<std::string> {
            const auto found = of.secrets.find(id.text());
            return found == of.secrets.end() ? std::nullopt : std::optional(found->second);
        };
        for (const auto& proxy : state.profile.proxies) {
            const auto previous = before.profile.proxy(proxy.id);
            const bool sameServer = proxy.sameServer(previous);
            if (sameServer && secret(before, proxy.id) == secret(state, proxy.id)) continue;
            ProxyHealth reset(proxy.id, ProxyCheck::unknown);
            if (const auto held = health_.find(proxy.id); sameServer && held != health_.end())
                reset.report = held->second.report;
            health_.insert_or_assign(proxy.id, std::move(reset));
        }
        for (const auto& id : changed)
            if (const auto gateway = gateways_.find(id); gateway != gateways_.end()) dropClients.push_back(gateway->second);
    }

    saveReports();  // the reports of the proxies the new state still has
    for (const auto& session : closing) session->close(RuleError(kModeChanged));
    for (const auto& gateway : dropClients) gateway->closeClients();
    syncGateways();
    runChecks(false, false);
    if (sitesDiffer) maintain();
    // The new rules' processes, names and addresses are diverted before the reply.
    noteUnclaimed(*fresh, parts_.flows.claim(divertClaims(state, pinned_.entries(), now)));
    parts_.log.notice("applied " + std::to_string(state.profile.routes.size()) + " applications, " +
                      std::to_string(changedCount) + " changed");
}

EngineStatus Provider::status() {
    const Date now = parts_.clock.now();
    // An around-VPN connection that opened lately shows the way around the VPN works, whatever
    // the last probe said (its address may be blocked where everything else passes).
    const bool succeededAround = parts_.physical.succeededRecently(kBypassSuccessWindow);
    const std::lock_guard guard(lock_);
    const auto& profile = applied_->state().profile;
    std::vector<RouteStatus> routes;
    routes.reserve(profile.routes.size());
    for (const auto& route : profile.routes) routes.push_back(routeStatus(route));
    std::vector<ProxyHealth> proxies;
    proxies.reserve(profile.proxies.size());
    for (const auto& proxy : profile.proxies) {
        const auto found = health_.find(proxy.id);
        proxies.push_back(found == health_.end() ? ProxyHealth(proxy.id, ProxyCheck::unknown) : found->second);
    }
    EngineStatus status(EngineStatus::kCurrentVersion, std::move(routes), std::move(proxies),
                        static_cast<std::int64_t>(sessions_.size()));
    if (bypass_) {
        status.bypassAvailable = bypass_->available || succeededAround;
        if (!*status.bypassAvailable) status.bypassError = bypass_->error;
    }
    status.stateDigest = applied_->digest;
    status.activity = activity_.snapshot(applied_->trackedIDs, now);
    status.incidents = incidents_.snapshot(applied_->trackedIDs);
    status.startedAt = startedAt_;
    status.build = heartbeat_.build();
    status.diverting = parts_.flows.diverts();
    return status;
}

}  // namespace vorlane
