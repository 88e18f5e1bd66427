#pragma once
// The open sessions of the diverted flows decided under one set of rules: at most
// kMaximumSessions at once in the whole engine, each admitted only while the rule it was planned
// under still holds; an apply takes out the sessions of the
// rules it changed, the timer looks for idle ones, and the stop takes them all.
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

    // The sessions open in the registries that share it, held against the one limit.
    class Slots {
    public:
        // Takes a slot; false when all are taken.
        bool take();
        void give(std::size_t count);

    private:
        std::atomic<std::size_t> open_{0};
    };

    // `slots`: shared with the engine's other registries (each served user has one).
    explicit SessionRegistry(const AppliedRules& applied, std::shared_ptr<Slots> slots = std::make_shared<Slots>())
        : applied_(applied), slots_(std::move(slots)) {}

    // Admits a session while fewer than kMaximumSessions are open and, for a session of a
    // route, while the route's rule signature still reads `signature`; a session refused is
    // closed.
    bool add(const Uuid& id, std::shared_ptr<ProxyFlowSession> session, const std::optional<Uuid>& route,
             const std::optional<std::string>& signature);
    // A session ended on its own: its entry goes.
    void remove(const Uuid& id);
    std::size_t count() const;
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
