#pragma once
// The open sessions of the diverted flows decided under one user's rules: at most
// kMaximumSessions at once in the whole engine, and at most an equal share of them for each
// user with rules of their own (the registries that share the limit), so that one user never
// takes what another's flows need; each admitted only while the rule it was planned under still
// holds. An apply takes out the sessions of the rules it changed, the timer looks for idle ones,
// and the stop takes them all.
//
// Its lock guards only the table; it is held while the applied rules are read (their lock is
// innermost), never while a session is closed: what is taken out is closed by the caller.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/support/Uuid.h"
#include "extension/AppliedRules.h"
#include "extension/ProxyFlowSession.h"

namespace vorlane {

class SessionRegistry {
public:
    using Sessions = std::vector<std::shared_ptr<ProxyFlowSession>>;

    // The most sessions open at once, in every registry of the engine together.
    static constexpr std::size_t kMaximumSessions = 4096;

    // The sessions open in the registries that share it, held against the one limit, and how
    // many registries share it.
    class Slots {
    public:
        // A registry shares the limit from its making to its end.
        void join() { ++sharers_; }
        void leave() { --sharers_; }
        // Each registry's share: the limit divided among the registries that share it (all of
        // it for one alone).
        std::size_t share() const;
        // Takes a slot for a registry that holds `held` sessions; false when all are taken, or
        // when the registry holds its share already.
        bool take(std::size_t held);
        void give(std::size_t count);

    private:
        std::atomic<std::size_t> open_{0};
        std::atomic<std::size_t> sharers_{0};
    };

    // `slots`: shared with the engine's other registries (each served user has one).
    explicit SessionRegistry(const AppliedRules& applied, std::shared_ptr<Slots> slots = std::make_shared<Slots>())
        : applied_(applied), slots_(std::move(slots)) {
        slots_->join();
    }
    ~SessionRegistry() { slots_->leave(); }
    SessionRegistry(const SessionRegistry&) = delete;
    SessionRegistry& operator=(const SessionRegistry&) = delete;

    enum class Admission {
        admitted,
        ruleChanged,  // the route's rule no longer reads the session's signature
        full,         // the user holds their share, or every session of the engine is open
    };
    // Admits a session while the user holds less than their share, fewer than kMaximumSessions
    // are open and, for a session of a route, while the route's rule signature still reads
    // `signature`; a session refused is closed ("app mode changed", the one text of both).
    Admission admit(const Uuid& id, std::shared_ptr<ProxyFlowSession> session, const std::optional<Uuid>& route,
                    const std::optional<std::string>& signature);
    bool add(const Uuid& id, std::shared_ptr<ProxyFlowSession> session, const std::optional<Uuid>& route,
             const std::optional<std::string>& signature) {
        return admit(id, std::move(session), route, signature) == Admission::admitted;
    }
    // A session ended on its own: its entry goes.
    void remove(const Uuid& id);
    std::size_t count() const;
    // The most sessions this registry may hold now (Slots::share()).
    std::size_t share() const { return slots_->share(); }
    // Binds a session admitted without a route (a sniffed flow) to the route its plan found,
    // while that route's rule still reads `signature`; false when the session is gone or the
    // rule changed.
    bool bindRoute(const Uuid& id, const std::optional<Uuid>& route, const std::optional<std::string>& signature);
    // Takes out the sessions of the routes in `changed` (every session with `all`).
    Sessions takeChanged(const std::set<Uuid>& changed, bool all);
    // Takes out every session.
    Sessions takeAll();
    // Every open session, left in place.
    Sessions list() const;

private:
    struct Entry {
        std::shared_ptr<ProxyFlowSession> session;
        std::optional<Uuid> route;
    };

    const AppliedRules& applied_;
    const std::shared_ptr<Slots> slots_;
    mutable std::mutex lock_;
    std::unordered_map<Uuid, Entry> sessions_;
};

}  // namespace vorlane
