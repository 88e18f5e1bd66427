#pragma once
// What befalls a route's flows, for its status and the day's record: its last error, its
// refused connections (counted, booked as incidents, and its proxy checked again soon) and
// its blocked ones.
//
// The lock guards the last errors only and is held only to read or change them.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "engine/protocol/ActivityLog.h"
#include "engine/protocol/IncidentLog.h"
#include "extension/AppliedRules.h"
#include "extension/ProxyChecks.h"
#include "platform/Clock.h"

namespace vorlane {

class RouteEvents {
public:
    struct Error {
        std::string text;
        Date at;
    };

    // What the kernel programs that tell pinned apps apart could not write so far; absent
    // where there are none.
    using Unwritten = std::function<std::optional<std::uint64_t>()>;

    RouteEvents(const platform::Clock& clock, ActivityLog& activity, IncidentLog& incidents, const AppliedRules& applied,
                ProxyChecks& checks, Unwritten unwritten = {})
        : clock_(clock), activity_(activity), incidents_(incidents), applied_(applied), checks_(checks),
          unwritten_(std::move(unwritten)) {}

    // The route's last error, reported in its status.
    void noteError(const std::optional<Uuid>& route, const std::string& text);
    // A refused connection of the route: counted, booked as an incident (with what the
    // extension's counts say of the route's traffic then: its app untold, the kernel's unwritten
    // records), and its proxy checked again unless that happened in the last 5 seconds.
    void noteRefusal(const std::optional<Uuid>& route, const std::string& text);
    // A connection the route's rule blocks: counted.
    void countBlocked(const std::optional<Uuid>& route);
    // The rules of `routes` changed: their last errors go.
    void forget(const std::set<Uuid>& routes);
    // The routes whose bundle (`bundles`: route → bundle) the source could not tell apart
    // (`reasons`: bundle → why) say so until it can; the others lose that error.
    void markUnidentified(const std::unordered_map<Uuid, std::string>& bundles,
                          const std::map<std::string, std::string>& reasons);
    std::optional<Error> lastError(const Uuid& route) const;

private:
    const platform::Clock& clock_;
    ActivityLog& activity_;
    IncidentLog& incidents_;
    const AppliedRules& applied_;
    ProxyChecks& checks_;
    const Unwritten unwritten_;

    mutable std::mutex lock_;
    std::map<Uuid, Error> errors_;
};

}  // namespace vorlane
