#pragma once
// The open sessions of the diverted flows: at most kMaximumSessions at once, each admitted
// only while the rule it was planned under still holds; an apply takes out the sessions of the
// rules it changed, the timer looks for idle ones, and the stop takes them all.
//
// Its lock guards only the table; it is held while the applied rules are read (their lock is
// innermost), never while a session is closed: what is taken out is closed by the caller.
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

    // The most sessions open at once.
    static constexpr std::size_t kMaximumSessions = 4096;

    explicit SessionRegistry(const AppliedRules& applied) : applied_(applied) {}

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
    mutable std::mutex lock_;
    std::unordered_map<Uuid, Entry> sessions_;
};

}  // namespace vorlane
