#pragma once
// The engine's periodic work, for every served user's rules: the one-second timer (beat,
// sleep noticed, the divert kept whole, apps' folders followed, the proxies in use that are due
// checked every 10 s, remembered addresses and placeholders saved, idle sessions swept every
// 5 s, remembered addresses pruned every 10 min) and the path monitor (proxies in use checked
// again 2 s after the path changed).
//
// Threads: the ticks and the path reports run on the engine queue; saves on the blocking
// pool. It holds no lock of its own: each tick reads and changes the other roles through
// theirs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "engine/model/PinnedAddresses.h"
#include "engine/traffic/ProxyDNS.h"
#include "extension/AppliedRules.h"
#include "extension/DivertClaiming.h"
#include "extension/EngineQueue.h"
#include "extension/Lifetime.h"
#include "extension/PlaceholderFile.h"
#include "extension/RunState.h"
#include "extension/ServedUsers.h"
#include "platform/Clock.h"
#include "platform/Logger.h"
#include "platform/PathMonitor.h"

namespace vorlane {

class EngineTimer {
public:
    struct Parts {
        EngineQueue& queue;
        platform::PathMonitor& pathMonitor;
        asio::any_io_executor blocking;  // saves
        platform::Logger& log;
        const platform::Clock& clock;
        std::function<double()> uptime;     // seconds; stands still in sleep
        std::function<double()> sinceBoot;  // seconds; sleep included
        RunState& run;
        ServedUsers& users;
        PlaceholderFile& placeholders;
        ProxyDNS& dns;
        DivertClaiming& claiming;
    };

    EngineTimer(Parts parts, const Lifetime& lifetime) : parts_(std::move(parts)), lifetime_(lifetime) {}

    // Starts the timer and the path monitor.
    void start();
    // Stops them, if they run.
    void stop();
    // Keeps only the remembered addresses of each served user's own sites.
    void maintain();

private:
    // The path as the monitor last reported it: satisfied when any interface is usable.
    struct Path {
        bool satisfied = false;
        std::vector<std::string> interfaces;
        friend bool operator==(const Path&, const Path&) = default;
    };
    // What the timer's handler keeps from tick to tick.
    struct Ticks {
        std::int64_t count = 0;
        std::optional<std::pair<double, double>> last;  // uptime and time since boot
        // How often each user's bundle answers had changed at the last tick (BundleFiles.h).
        std::map<uid_t, std::uint64_t> bundleChanges;
    };

    void tick(Ticks& ticks);
    // Looks at a user's bundle paths again, on the user's worker (each tick, never waiting for
    // it); once what they lead to changed, builds the user's rule index again where a path now
    // leads elsewhere, and claims the bundles again, so that the kernel's keys follow the files
    // now there (a file replaced at its path, which the kernel holds by its place meanwhile).
    void followMovedBundles(ServedUser& user, Ticks& ticks);
    // Starts checks of every served user's proxies (ProxyChecks::runChecks).
    void runChecks(bool dueOnly, bool includeUnused);
    void pathChanged(const Path& path, std::optional<Path>& last);

    Parts parts_;
    const Lifetime& lifetime_;
    bool running_ = false;  // between start and stop, both on the start's and stop's threads
};

}  // namespace vorlane
