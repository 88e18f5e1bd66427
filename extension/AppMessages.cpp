// The app's messages, each one user's: "apply" installs a new state, "status" reports, "check"
// probes proxies and answers when every requested check has ended.
#include <algorithm>
#include <atomic>
#include <iterator>

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "engine/protocol/EngineReply.h"
#include "engine/protocol/EngineRequest.h"
#include "extension/AppMessages.h"
#include "extension/RuleBundles.h"

namespace vorlane {
namespace {

const RuleError kUnknownCommand("unknown command", ErrorCode::kUnknownCommand);
const RuleError kNoState("no state", ErrorCode::kNoState);
constexpr const char* kModeChanged = "app mode changed";
constexpr const char* kUnroutedReason =
    "saved routes couldn't be read at start; nothing was routed until Vorlane sent them again";

// The rules `user` routes by: their applied state, or none.
std::shared_ptr<const AppliedRules::Applied> rulesOf(const ServedUsers& users, uid_t user) {
    const ServedUser* served = users.find(user);
    return served ? served->applied().snapshot() : users.noRules();
}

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

void AppMessages::handleAppMessage(std::string message, uid_t user, Reply reply) {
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
            asio::post(parts_.turns, [self = lifetime_.shared(this), state = std::move(*request.state), user,
                                      reply = std::move(reply)]() mutable {
                self->applyAndReply(std::move(state), user, reply);
            });
            return;
        case EngineRequest::Command::status: send(reply, EngineReply(std::nullopt, status(user))); return;
        case EngineRequest::Command::rules: {
            EngineReply answer(std::nullopt, status(user));
            answer.rules = rulesOf(parts_.users, user)->state().profile;
            send(reply, answer);
            return;
        }
        case EngineRequest::Command::check: {
            std::vector<Uuid> proxies;
            if (request.proxyID) {
                proxies.push_back(*request.proxyID);
            } else {
                for (const auto& proxy : rulesOf(parts_.users, user)->state().profile.proxies) proxies.push_back(proxy.id);
            }
            checkAndReply(user, std::move(proxies), request.wantsLookup(), std::move(reply));
            return;
        }
    }
}

void AppMessages::applyAndReply(EngineState state, uid_t user, const Reply& reply) {
    // The rules the apply replaced go after the reply: freeing thousands of them is no part of
    // the answer.
    std::shared_ptr<const AppliedRules::Applied> replaced;
    try {
        replaced = install(std::move(state), user);
    } catch (const RuleError& error) {
        send(reply, EngineReply::failed(error, status(user)));
        return;
    } catch (const std::exception& error) {
        // The state file could not be written.
        send(reply, EngineReply::failed(RuleError(error.what(), ErrorCode::kStateNotSaved, {error.what()}), status(user)));
        return;
    }
    send(reply, EngineReply(std::nullopt, status(user)));
}

void AppMessages::checkAndReply(uid_t user, std::vector<Uuid> proxies, bool lookup, Reply reply) {
    auto finish = [self = lifetime_.shared(this), user, reply = std::move(reply)] {
        send(reply, EngineReply(std::nullopt, self->status(user)));
    };
    ServedUser* served = parts_.users.find(user);
    if (!served) {
        finish();  // no rules, no proxies to check
        return;
    }
    served->checks().checkAll(proxies, lookup, std::move(finish));
}

void AppMessages::apply(EngineState state, uid_t user) { install(std::move(state), user); }

std::shared_ptr<const AppliedRules::Applied> AppMessages::install(EngineState next, uid_t user) {
    // What needs no file first; then where the bundle paths lead, as the user's own files
    // resolve them, on their worker and for a bounded time (before the lock: a user whose files
    // do not answer holds up no other's apply); each is to be written canonically, as the app
    // writes it, where it was resolved.
    next.profile.validate(false);
    const auto resolved = RuleBundles::resolve(user, next, RuleBundles::kApplyWait);
    const std::lock_guard applying(applying_);
    next.profile.validate(true, [&resolved](const std::string& written) {
        const auto found = resolved.find(written);
        return found != resolved.end() ? found->second : written;
    });
    ServedUser& served = parts_.users.obtain(user);
    // One text of the new state, both saved and digested.
    const std::string canonical = next.canonicalJson();
    served.store().save(next, canonical);
    std::string digest = served.applied().digestOf(canonical);

    const Date now = parts_.clock.now();
    if (const auto unrouted = served.takeUnrouted()) served.incidents().addUnprotected(*unrouted, now, kUnroutedReason);

    // Everything derived from the new state is built before it replaces the old one.
    const auto fresh = std::make_shared<const AppliedRules::Applied>(
        served.applied().prepare(std::move(next), std::move(digest), resolved));
    const EngineState& state = fresh->state();

    // The new state goes in first; each role is then brought in line under its own lock. A role
    // reads the rules under its lock, so whatever it admits under the old rules is still there
    // to be taken out here, and what comes later meets the new rules.
    const auto old = served.applied().replace(fresh);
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
    const auto closing = served.sessions().takeChanged(changed, sitesDiffer);
    served.events().forget(changed);
    served.checks().adopt(before, state);

    served.checks().saveReports();  // the reports of the proxies the new state still has
    for (const auto& session : closing) session->close(RuleError(kModeChanged));
    served.gateways().closeClients(changed);
    served.gateways().sync();
    served.checks().runChecks(false, false);
    if (sitesDiffer) parts_.timer.maintain();
    // The new rules' processes, names and addresses are diverted before the reply.
    parts_.claiming.claim(now);
    parts_.log.notice("applied " + std::to_string(state.profile.routes.size()) + " applications, " +
                      std::to_string(changedCount) + " changed");
    return old;
}

EngineStatus AppMessages::status(uid_t user) {
    const Date now = parts_.clock.now();
    ServedUser* served = parts_.users.find(user);
    const auto applied = served ? served->applied().snapshot() : parts_.users.noRules();
    const auto& profile = applied->state().profile;
    std::vector<RouteStatus> routes;
    routes.reserve(profile.routes.size());
    for (const auto& route : profile.routes) {
        RouteStatus status(route.id);
        if (const auto error = served ? served->events().lastError(route.id) : std::nullopt) {
            status.lastError = error->text;
            status.lastErrorAt = error->at;
        }
        if (route.browser) status.gatewayListening = served && served->gateways().isListening(route.id);
        routes.push_back(std::move(status));
    }
    std::vector<ProxyHealth> health;
    if (served) {
        health = served->checks().health(profile.proxies);
    } else {
        for (const auto& proxy : profile.proxies) health.emplace_back(proxy.id, ProxyCheck::unknown);
    }
    EngineStatus status(EngineStatus::kCurrentVersion, std::move(routes), std::move(health),
                        static_cast<std::int64_t>(served ? served->sessions().count() : 0));
    if (profile.goesAroundVPN()) parts_.bypass.report(status);
    status.stateDigest = applied->digest;
    status.activity = served ? served->activity().snapshot(applied->trackedIDs, now) : std::vector<RouteActivity>{};
    status.incidents = parts_.incidents.snapshot({});
    if (served) {
        // The engine's gaps and the user's own incidents, in the order they began.
        auto own = served->incidents().snapshot(applied->trackedIDs);
        std::vector<Incident> merged;
        merged.reserve(status.incidents->size() + own.size());
        std::merge(status.incidents->begin(), status.incidents->end(), own.begin(), own.end(), std::back_inserter(merged),
                   [](const Incident& a, const Incident& b) { return a.start < b.start; });
        status.incidents = std::move(merged);
    }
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
    // An administrator is told that others route through the engine too, never whose rules.
    if (user == 0) {
        std::int64_t others = 0;
        for (ServedUser* other : parts_.users.all()) {
            const auto rules = other->applied().snapshot();
            if (other->user() != 0 && (!rules->state().profile.routes.empty() || !rules->state().profile.sites.empty()))
                ++others;
        }
        status.otherUsers = others;
    }
    return status;
}

void AppMessages::updateGateways() {
    const std::lock_guard applying(applying_);
    for (ServedUser* user : parts_.users.all()) user->gateways().sync();
}

void AppMessages::started(Date now) {
    const std::lock_guard guard(lock_);
    startedAt_ = now;
}

}  // namespace vorlane
