#pragma once
// The proxies' health: which proxies to probe and when, one proxy's probe and exit lookup, and
// the exit reports kept in step with them (read at the start, saved after each change). The
// around-VPN check runs with the proxies' checks.
//
// Threads: checks run as coroutines on the I/O executor, report saves on the blocking pool.
// The lock guards the health records and the lookup bookkeeping; it is held only to copy or
// change them, and the applied rules are read under it (their lock is innermost).
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "engine/exitcheck/ExitLookup.h"
#include "engine/exitcheck/ExitLookupRateLimit.h"
#include "engine/exitcheck/ProxyProbe.h"
#include "engine/protocol/ProxyHealth.h"
#include "engine/traffic/UpstreamConnector.h"
#include "extension/AppliedRules.h"
#include "extension/BypassCheck.h"
#include "extension/Lifetime.h"
#include "extension/LookupRules.h"
#include "extension/ReportCache.h"
#include "extension/StoppableTasks.h"
#include "platform/Clock.h"

namespace vorlane {

class ProxyChecks {
public:
    struct Parts {
        asio::any_io_executor io;        // checks and lookups
        asio::any_io_executor blocking;  // report saves
        const platform::Clock& clock;
        UpstreamConnector& upstream;  // how lookups reach the check service
        const AppliedRules& applied;
        BypassCheck& bypass;
        StoppableTasks& tasks;  // checks run among them
        ProxyProbe::Options probe;
        ExitLookup::LookupOptions lookup;
    };

    ProxyChecks(Parts parts, const StateStore& store, const Lifetime& lifetime);

    // At the start: the saved exit reports of the proxies of `applied`.
    void loadReports(const AppliedRules::Applied& applied);
    // Starts checks of the proxies in use, and of the unused ones too with `includeUnused`
    // (of either, those due only, with `dueOnly`); returns at once.
    void runChecks(bool dueOnly, bool includeUnused);
    // Probes one proxy and, when due or asked, looks up its exit; the outcome goes into its
    // health. Never throws.
    asio::awaitable<void> checkProxy(Uuid proxyID, bool lookup, bool used);
    void spawnCheck(const Uuid& proxyID, bool lookup, bool used);
    // Checks each of `proxies` (as used ones) and calls `done` once all ended.
    void checkAll(const std::vector<Uuid>& proxies, bool lookup, std::function<void()> done);
    // A refused connection of a rule whose proxy is `proxyID`: the proxy is checked again
    // unless a check of it ended in the last 5 seconds.
    void recheckAfterRefusal(const Uuid& proxyID);
    // After an apply from `before` to `state`: a proxy whose server or password changed starts
    // over (keeping its report while the server stays the same).
    void adopt(const EngineState& before, const EngineState& state);
    // The health of each of `proxies`, unknown for one never checked.
    std::vector<ProxyHealth> health(const std::vector<ProxyProfile>& proxies) const;
    // Saves the reports as the health records hold them when the save runs. Saves run one at
    // a time, so that the file ends with the latest reports whatever order checks end in.
    void saveReports();

private:
    struct CheckStart {
        ProxyProfile proxy;
        std::string password;
        ProxyHealth health;
    };
    std::optional<CheckStart> beginCheck(const Uuid& proxyID);
    // The exit address and latency, or the failure's text.
    asio::awaitable<std::variant<ProxyProbe::Result, std::string>> probe(ProxySettings settings);
    // The new report, or the lookup's failure as the report error.
    asio::awaitable<void> lookUpExit(ProxySettings settings, ProxyHealth& health);
    bool admitLookup(const Uuid& proxyID, LookupRules::LookupWish wish, Date now, ProxyHealth& health);
    // Stores the outcome; whether the proxy's report changed (and the reports must be saved).
    bool finishCheck(const ProxyProfile& proxy, ProxyHealth health);
    bool isDue(const Uuid& proxyID, Date now) const;  // lock held
    ReportCache::Reports reportsToSave() const;  // lock held

    Parts parts_;
    const Lifetime& lifetime_;
    ReportCache reports_;
    std::mutex savingReports_;  // one save at a time

    mutable std::mutex lock_;  // guards every member below
    std::map<Uuid, ProxyHealth> health_;
    std::set<Uuid> checking_;
    std::map<Uuid, Date> lookedUp_;
    ExitLookup::RateLimit lookups_;
};

}  // namespace vorlane
