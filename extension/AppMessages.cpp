// The app's messages: "apply" installs a new state, "status" reports, "check" probes proxies
// and answers when every requested check has ended.
#include <atomic>

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "engine/protocol/EngineReply.h"
#include "engine/protocol/EngineRequest.h"
#include "extension/AppMessages.h"

namespace vorlane {
namespace {

const RuleError kUnknownCommand("unknown command", ErrorCode::kUnknownCommand);
const RuleError kNoState("no state", ErrorCode::kNoState);
constexpr const char* kModeChanged = "app mode changed";
constexpr const char* kUnroutedReason =
    "saved routes couldn't be read at start; nothing was routed until Vorlane sent them again";

void send(const AppMessages::Reply& reply, const EngineReply& answer) {
    std::optional<std::string> bytes;
    try {
        bytes = answer.encode();
    } catch (const std::exception&) {
        // sent as no data
    }
    reply(std::move(bytes));
}

}  // namespace

void AppMessages::handleAppMessage(std::string message, Reply reply) {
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
            asio::post(parts_.turns, [self = lifetime_.shared(this), state = std::move(*request.state),
                                  reply = std::move(reply)]() mutable {
                self->applyAndReply(std::move(state), reply);
            });
            return;
        case EngineRequest::Command::status: send(reply, EngineReply(std::nullopt, status())); return;
        case EngineRequest::Command::rules: {
            EngineReply answer(std::nullopt, status());
            answer.rules = parts_.applied.snapshot()->state().profile;
            send(reply, answer);
            return;
        }
        case EngineRequest::Command::check: {
            std::vector<Uuid> proxies;
            if (request.proxyID) {
                proxies.push_back(*request.proxyID);
            } else {
                const auto applied = parts_.applied.snapshot();
                for (const auto& proxy : applied->state().profile.proxies) proxies.push_back(proxy.id);
            }
            checkAndReply(std::move(proxies), request.wantsLookup(), std::move(reply));
            return;
        }
    }
}

void AppMessages::applyAndReply(EngineState state, const Reply& reply) {
    // The rules the apply replaced go after the reply: freeing thousands of them is no part of
    // the answer.
    std::shared_ptr<const AppliedRules::Applied> replaced;
    try {
        replaced = install(std::move(state));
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

void AppMessages::checkAndReply(std::vector<Uuid> proxies, bool lookup, Reply reply) {
    auto finish = [self = lifetime_.shared(this), reply = std::move(reply)] {
        send(reply, EngineReply(std::nullopt, self->status()));
    };
    parts_.checks.checkAll(proxies, lookup, std::move(finish));
}

void AppMessages::apply(EngineState state) { install(std::move(state)); }

std::shared_ptr<const AppliedRules::Applied> AppMessages::install(EngineState next) {
    const std::lock_guard applying(applying_);
    next.profile.validate(true);
    // One text of the new state, both saved and digested.
    const std::string canonical = next.canonicalJson();
    parts_.store.save(next, canonical);
    std::string digest = parts_.applied.digestOf(canonical);

    const Date now = parts_.clock.now();
    std::optional<Date> unrouted;
    {
        const std::lock_guard guard(lock_);
        unrouted = std::exchange(unroutedSince_, std::nullopt);
    }
    if (unrouted) parts_.incidents.addUnprotected(*unrouted, now, kUnroutedReason);

    // Everything derived from the new state is built before it replaces the old one.
    const auto fresh = std::make_shared<const AppliedRules::Applied>(parts_.applied.prepare(std::move(next), std::move(digest)));
    const EngineState& state = fresh->state();

    // The new state goes in first; each role is then brought in line under its own lock. A role
    // reads the rules under its lock, so whatever it admits under the old rules is still there
    // to be taken out here, and what comes later meets the new rules.
    const auto old = parts_.applied.replace(fresh);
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
    const std::size_t changedCount = changed.size();

    const bool sitesDiffer = before.profile.sites != state.profile.sites;
    const auto closing = parts_.sessions.takeChanged(changed, sitesDiffer);
    parts_.events.forget(changed);
    parts_.checks.adopt(before, state);

    parts_.checks.saveReports();  // the reports of the proxies the new state still has
    for (const auto& session : closing) session->close(RuleError(kModeChanged));
    parts_.gateways.closeClients(changed);
    parts_.gateways.sync();
    parts_.checks.runChecks(false, false);
    if (sitesDiffer) parts_.timer.maintain();
    // The new rules' processes, names and addresses are diverted before the reply.
    parts_.claiming.claim(*fresh, now);
    parts_.log.notice("applied " + std::to_string(state.profile.routes.size()) + " applications, " +
                      std::to_string(changedCount) + " changed");
    return old;
}

EngineStatus AppMessages::status() {
    const Date now = parts_.clock.now();
    const auto applied = parts_.applied.snapshot();
    const auto& profile = applied->state().profile;
    std::vector<RouteStatus> routes;
    routes.reserve(profile.routes.size());
    for (const auto& route : profile.routes) {
        RouteStatus status(route.id);
        if (const auto error = parts_.events.lastError(route.id)) {
            status.lastError = error->text;
            status.lastErrorAt = error->at;
        }
        if (route.browser) status.gatewayListening = parts_.gateways.isListening(route.id);
        routes.push_back(std::move(status));
    }
    EngineStatus status(EngineStatus::kCurrentVersion, std::move(routes), parts_.checks.health(profile.proxies),
                        static_cast<std::int64_t>(parts_.sessions.count()));
    parts_.bypass.report(status);
    status.stateDigest = applied->digest;
    status.activity = parts_.activity.snapshot(applied->trackedIDs, now);
    status.incidents = parts_.incidents.snapshot(applied->trackedIDs);
    {
        const std::lock_guard guard(lock_);
        status.startedAt = startedAt_;
    }
    status.build = parts_.heartbeat.build();
    // Diverting is what the kernel holds now, not what the start installed: a piece another
    // program removed counts until it is put back.
    const bool started = parts_.flows.diverts();
    status.diverting = started;
    if (started)
        if (auto missing = parts_.flows.divertMissing(); !missing.empty()) {
            status.diverting = false;
            status.divertMissing = std::move(missing);
        }
    status.pinningErrors = parts_.flows.pinningErrors();
    if (started) status.pinning = parts_.flows.pinning();
    return status;
}

void AppMessages::updateGateways() {
    const std::lock_guard applying(applying_);
    parts_.gateways.sync();
}

void AppMessages::started(Date now) {
    const std::lock_guard guard(lock_);
    startedAt_ = now;
}

void AppMessages::unroutedSince(Date now) {
    const std::lock_guard guard(lock_);
    unroutedSince_ = now;
}

}  // namespace vorlane
