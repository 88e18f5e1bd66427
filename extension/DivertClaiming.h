#pragma once
// What the flow source diverts: the claims of every served user's applied rules (their apps'
// processes, the sites' names and addresses), made again after each apply and when an address
// is remembered for a proxied or blocked site. Bundles the source cannot tell apart give their
// routes (of every user) an error that says so, and each new failure is logged once. What of the
// divert the kernel lost (a policy rule deleted by hand, a guard dropped with the whole ruleset)
// is put back at each apply and each tick of the engine timer, and logged.
//
// Threads: claims and repairs asked for between applies run on the applies' strand, so that
// they and the applies take turns and the last apply's rules win; one waiting claim (or
// repair) serves every ask made meanwhile. The lock guards the failures last logged.
//
// The guard, which holds pinned apps and proxied or blocked sites offline while the daemon is away
// (docs/divert.md, "While the daemon is away"), lives in platform/linux/divert/ GuardVerdict,
// GuardHold, Divert, DivertRuleset, QuestionFilter and WaitingConnections, and in extension/
// DivertClaiming, Heartbeat and linux/HeldConnections; what each end of the daemon does to it:
// extension/supervision.conf.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include "extension/AppliedRules.h"
#include "extension/FlowSource.h"
#include "extension/Lifetime.h"
#include "extension/ServedUsers.h"
#include "platform/Clock.h"
#include "platform/Logger.h"

namespace vorlane {

class DivertClaiming {
public:
    struct Parts {
        asio::strand<asio::any_io_executor>& turns;  // the applies' strand
        FlowSource& flows;
        const platform::Clock& clock;
        platform::Logger& log;
        ServedUsers& users;
        std::function<bool()> stopped;  // nothing is claimed once the engine stopped
    };

    DivertClaiming(Parts parts, const Lifetime& lifetime) : parts_(std::move(parts)), lifetime_(lifetime) {}

    // Claims what the applied rules and the remembered addresses claim, on the applies'
    // strand; returns at once.
    void claimFlows();
    // Puts back what the divert lost, then claims what every served user's applied rules and
    // the remembered addresses claim, now.
    void claim(Date now);
    // Puts back what the divert lost, on the applies' strand; returns at once.
    void keepDivertWhole();
    // Whether the source told every pinned bundle apart at the last claim.
    bool everyBundleClaimed() const;

private:
    void claimOnly(Date now);
    // Puts back what the divert lost, and logs it; whether the claims are to be made again.
    bool restoreDivert();

    // The routes of bundles the source cannot tell apart get a route error that says so (and
    // lose it once the bundle is told apart again); each new failure is logged.
    void noteUnclaimed(const std::vector<std::pair<ServedUser*, std::shared_ptr<const AppliedRules::Applied>>>& rules,
                       const FlowSource::Unclaimed& unclaimed);

    Parts parts_;
    const Lifetime& lifetime_;
    std::atomic<bool> claimWaiting_{false};
    std::atomic<bool> repairWaiting_{false};
    mutable std::mutex lock_;
    // Bundles whose processes the source could not tell apart at the last claim, with why.
    std::map<std::string, std::string> unclaimed_;
    // What of the divert could not be put back at the last try (logged when it changes).
    std::vector<std::string> unrestored_;
};

}  // namespace vorlane
