#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "engine/support/Date.h"
#include "platform/Clock.h"
#include "platform/ScopedRouting.h"

namespace vorlane {

// Keeps a default route scoped to the physical interface (through its router), so that
// connections bound to it still find a way out while a VPN owns the ordinary default route.
// Thread-safe; the lock guards only the two fields below and is never held across a change of
// the routing tables.
class ScopedRoute {
public:
    struct Outcome {
        enum class Kind { added, failed, present };
        Kind kind = Kind::failed;
        std::string text;  // added: the router; failed: why
        // added: this object had installed the same route before and found it gone (someone
        // removed it, a VPN most often); false for a first install or a new interface or router.
        bool restored = false;

        static Outcome added(std::string gateway, bool restored = false) {
            return {Kind::added, std::move(gateway), restored};
        }
        static Outcome failed(std::string reason) { return {Kind::failed, std::move(reason), false}; }
        static Outcome present() { return {Kind::present, {}, false}; }
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    static constexpr double kQuietSeconds = 5.0;

    ScopedRoute(platform::ScopedRouting& routing, const platform::Clock& clock);

    // Makes sure the route exists: adds it unless the same interface succeeded less than 5 s ago.
    void ensure(const std::string& interfaceName);
    // Installs the route now (replacing one this object installed for another interface or
    // router) and records the attempt.
    Outcome add(const std::string& interfaceName);
    // Deletes the route this object installed, if any.
    void remove();
    std::optional<std::string> gateway(const std::string& interfaceName);

private:
    struct Installed {
        std::string interface;
        std::string gateway;
        friend bool operator==(const Installed&, const Installed&) = default;
    };
    struct Check {
        std::string interface;
        Date at;
        bool ok = false;
    };

    platform::ScopedRouting& routing_;
    const platform::Clock& clock_;
    std::mutex mutex_;
    std::optional<Installed> added_;
    std::optional<Check> lastCheck_;
};

}  // namespace vorlane
