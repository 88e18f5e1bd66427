// The session registry: admission under the limit and the rule, the binding of a sniffed
// flow's route, and the sessions an apply, the idle sweep or the stop takes out.
#include "extension/SessionRegistry.h"

#include <algorithm>

#include "engine/model/RuleError.h"

namespace vorlane {

std::size_t SessionRegistry::Slots::share() const { return kMaximumSessions / std::max<std::size_t>(sharers_.load(), 1); }

bool SessionRegistry::Slots::take(std::size_t held) {
    if (held >= share()) return false;
    std::size_t open = open_.load();
    do {
        if (open >= kMaximumSessions) return false;
    } while (!open_.compare_exchange_weak(open, open + 1));
    return true;
}

void SessionRegistry::Slots::give(std::size_t count) { open_ -= count; }

SessionRegistry::Admission SessionRegistry::admit(const Uuid& id, std::shared_ptr<ProxyFlowSession> session,
                                                  const std::optional<Uuid>& route,
                                                  const std::optional<std::string>& signature) {
    Admission admission = Admission::ruleChanged;
    {
        const std::lock_guard guard(lock_);
        if ((!route || AppliedRules::signatureOf(*applied_.snapshot(), route) == signature) && !sessions_.contains(id))
            admission = slots_->take(sessions_.size()) ? Admission::admitted : Admission::full;
        if (admission == Admission::admitted) {
            sessions_.emplace(id, Entry{session, route});
            return admission;
        }
    }
    session->close(RuleError("app mode changed"));
    return admission;
}

void SessionRegistry::remove(const Uuid& id) {
    const std::lock_guard guard(lock_);
    if (sessions_.erase(id) != 0) slots_->give(1);
}

std::size_t SessionRegistry::count() const {
    const std::lock_guard guard(lock_);
    return sessions_.size();
}

bool SessionRegistry::bindRoute(const Uuid& id, const std::optional<Uuid>& route,
                                const std::optional<std::string>& signature) {
    const std::lock_guard guard(lock_);
    const auto entry = sessions_.find(id);
    if (entry == sessions_.end()) return false;
    if (route && AppliedRules::signatureOf(*applied_.snapshot(), route) != signature) return false;
    entry->second.route = route;
    return true;
}

SessionRegistry::Sessions SessionRegistry::takeChanged(const std::set<Uuid>& changed, bool all) {
    Sessions closing;
    const std::lock_guard guard(lock_);
    for (auto entry = sessions_.begin(); entry != sessions_.end();) {
        if (all || (entry->second.route && changed.contains(*entry->second.route))) {
            closing.push_back(std::move(entry->second.session));
            entry = sessions_.erase(entry);
        } else {
            ++entry;
        }
    }
    slots_->give(closing.size());
    return closing;
}

SessionRegistry::Sessions SessionRegistry::takeAll() {
    Sessions sessions;
    const std::lock_guard guard(lock_);
    for (auto& [id, entry] : sessions_) sessions.push_back(std::move(entry.session));
    sessions_.clear();
    slots_->give(sessions.size());
    return sessions;
}

SessionRegistry::Sessions SessionRegistry::list() const {
    Sessions sessions;
    const std::lock_guard guard(lock_);
    sessions.reserve(sessions_.size());
    for (const auto& [id, entry] : sessions_) sessions.push_back(entry.session);
    return sessions;
}

}  // namespace vorlane
