#pragma once
// The extension's incidents in memory: refused connections per route joined into stretches,
// unrouted gaps and updates; at most `kLimit`, oldest first.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/protocol/Incident.h"

namespace vorlane {

// What the extension's own counts say at a refusal: the route's app could not be told apart
// (its connections are not its rule's), and what the kernel programs could not write so far
// (absent: no such programs).
struct RefusalHolding {
    bool appUntold = false;
    std::optional<std::uint64_t> unwritten;
};

class IncidentLog {
public:
    // A refusal at most this long after the end of its route's latest cut-off joins it.
    static constexpr double kMergeWindow = 3.0;
    static constexpr std::size_t kLimit = 200;

    IncidentLog() = default;
    IncidentLog(const IncidentLog&) = delete;
    IncidentLog& operator=(const IncidentLog&) = delete;

    using Holding = RefusalHolding;

    // Extends the route's open cut-off incident when the refusal comes within the merge window
    // of its end (or before it), else starts a new one. Without a route nothing happens. The
    // cut-off is `unheld` from a refusal on at which the app was untold, or the kernel had
    // failed to write more than at the cut-off's first refusal.
    void recordRefusal(const std::optional<Uuid>& route, std::string reason, Date date, Holding holding = {});
    // An unrouted gap; nothing when `end` is not later than `start`. `guarded`: the kernel guard
    // kept what is pinned offline through it. The incident's identifier, when one was added.
    std::optional<Uuid> addUnprotected(Date start, Date end, std::string reason, bool guarded = false);
    // The gap `id` (while the log still holds it) was not guarded after all: what was counted
    // later says the guard did not hold everything through it.
    void markUnguarded(const Uuid& id);
    // A gap explained by an update of the extension; nothing when `end` is not later than `start`.
    void addUpdate(Date start, Date end);

    // In stored order: the incidents without a route and those of the given routes.
    std::vector<Incident> snapshot(const std::set<Uuid>& keep) const;

private:
    void append(Incident incident);  // with lock_ held
    void trim();                     // with lock_ held

    mutable std::mutex lock_;
    std::vector<Incident> items_;
    // Per route: the index in items_ of its latest cut-off incident, and what the kernel had
    // failed to write at its first refusal.
    std::unordered_map<Uuid, std::size_t> open_;
    std::unordered_map<Uuid, std::optional<std::uint64_t>> openUnwritten_;
};

}  // namespace vorlane
