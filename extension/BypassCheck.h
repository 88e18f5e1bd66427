#pragma once
// Whether the way around the VPN works, while a rule sends traffic that way: the default route
// scoped to the physical interface is put (back) in place, then a probe goes out through it.
// The status shows the outcome; an around-VPN connection that opened lately counts as success.
//
// Threads: the check runs as a coroutine on the I/O executor, the route changes on the blocking
// pool. The lock guards the outcome and is held only to read or store it.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "engine/protocol/EngineStatus.h"
#include "engine/traffic/PhysicalNetwork.h"
#include "engine/traffic/ScopedRoute.h"
#include "extension/Lifetime.h"
#include "extension/StoppableTasks.h"
#include "platform/Logger.h"

namespace vorlane {

class BypassCheck {
public:
    // An around-VPN connection that opened this recently (seconds) makes around-VPN available
    // even when the current probe fails.
    static constexpr double kSuccessWindow = 600.0;

    struct Parts {
        asio::any_io_executor io;
        asio::any_io_executor blocking;
        PhysicalNetwork& physical;
        ScopedRoute& scopedRoute;
        platform::Logger& log;
        StoppableTasks& tasks;  // the check runs among them
        // Whether any served user's rules go around the VPN; empty: those of the one asking.
        std::function<bool()> wanted = {};
    };

    BypassCheck(Parts parts, const Lifetime& lifetime) : parts_(std::move(parts)), lifetime_(lifetime) {}

    // Starts a check unless one runs; returns at once.
    void spawn();
    // The asking user's rules do not go around the VPN: unless another user's do, the outcome
    // is forgotten and the scoped route removed.
    void forget();
    // The outcome into the status (nothing before the first check).
    void report(EngineStatus& status) const;

private:
    struct Outcome {
        bool available = false;
        std::optional<std::string> error;
    };

    asio::awaitable<void> check();

    Parts parts_;
    const Lifetime& lifetime_;
    mutable std::mutex lock_;
    std::optional<Outcome> outcome_;
    bool checking_ = false;
};

}  // namespace vorlane
