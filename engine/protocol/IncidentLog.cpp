#include "engine/protocol/IncidentLog.h"

#include <algorithm>

namespace vorlane {

void IncidentLog::recordRefusal(const std::optional<Uuid>& route, std::string reason, Date date, Holding holding) {
    if (!route) return;
    // Drawn before the lock: the generator is a system call.
    Incident fresh{.id = Uuid::random(),
                   .route = *route,
                   .kind = Incident::Kind::cutOff,
                   .start = date,
                   .end = date,
                   .refused = 1,
                   .reason = std::nullopt,
                   .affected = std::nullopt};

    const std::lock_guard guard(lock_);
    if (const auto it = open_.find(*route); it != open_.end() && it->second < items_.size()) {
        Incident& current = items_[it->second];
        // A refusal dated before the end (a clock that went back) joins as well.
        if (date - current.end <= kMergeWindow) {
            current.end = std::max(current.end, date);
            current.refused += 1;
            current.reason = std::move(reason);
            const auto& first = openUnwritten_[*route];
            current.unheld = current.unheld || holding.appUntold ||
                             (first && holding.unwritten && *holding.unwritten > *first);
            return;
        }
    }
    fresh.reason = std::move(reason);
    fresh.unheld = holding.appUntold;
    items_.push_back(std::move(fresh));
    trim();
    open_[*route] = items_.size() - 1;
    openUnwritten_[*route] = holding.unwritten;
}

std::optional<Uuid> IncidentLog::addUnprotected(Date start, Date end, std::string reason, bool guarded) {
    if (!(end > start)) return std::nullopt;
    const Uuid id = Uuid::random();
    Incident incident{.id = id,
                      .route = std::nullopt,
                      .kind = Incident::Kind::unprotected,
                      .start = start,
                      .end = end,
                      .refused = 0,
                      .reason = std::move(reason),
                      .affected = std::nullopt,
                      .guarded = guarded};
    const std::lock_guard guard(lock_);
    append(std::move(incident));
    return id;
}

void IncidentLog::markUnguarded(const Uuid& id) {
    const std::lock_guard guard(lock_);
    for (auto& incident : items_)
        if (incident.id == id) incident.guarded = false;
}

void IncidentLog::addUpdate(Date start, Date end) {
    if (!(end > start)) return;
    Incident incident{.id = Uuid::random(),
                      .route = std::nullopt,
                      .kind = Incident::Kind::update,
                      .start = start,
                      .end = end,
                      .refused = 0,
                      .reason = std::nullopt,
                      .affected = std::nullopt};
    const std::lock_guard guard(lock_);
    append(std::move(incident));
}

std::vector<Incident> IncidentLog::snapshot(const std::set<Uuid>& keep) const {
    const std::lock_guard guard(lock_);
    std::vector<Incident> result;
    for (const auto& incident : items_)
        if (!incident.route || keep.contains(*incident.route)) result.push_back(incident);
    return result;
}

void IncidentLog::append(Incident incident) {
    items_.push_back(std::move(incident));
    trim();
}

void IncidentLog::trim() {
    if (items_.size() <= kLimit) return;
    const std::size_t dropped = items_.size() - kLimit;
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(dropped));
    // Indices move down by the number dropped; a route whose open incident went starts afresh
    // with its next refusal.
    for (auto it = open_.begin(); it != open_.end();) {
        if (it->second < dropped) {
            it = open_.erase(it);
        } else {
            it->second -= dropped;
            ++it;
        }
    }
}

}  // namespace vorlane
