#pragma once
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace vorlane::platform {

enum class InterfaceType { wired, wifi, cellular, loopback, tunnel, other };

struct InterfaceInfo {
    std::string name;
    unsigned index = 0;
    InterfaceType type = InterfaceType::other;
    friend bool operator==(const InterfaceInfo&, const InterfaceInfo&) = default;
};

// Watches the machine's network paths: reports the usable interfaces, in the system's order of
// preference, once soon after start and again after every change of links, addresses or routes.
class PathMonitor {
public:
    using Handler = std::function<void(const std::vector<InterfaceInfo>& available)>;
    // The monitor cannot go on watching and has stopped reporting; the error says why. A new
    // start() resumes reporting.
    using FailureHandler = std::function<void(const std::error_code& error)>;
    virtual ~PathMonitor() = default;
    // Both handlers run on the monitor's own thread and must not throw.
    virtual void start(Handler onChange, FailureHandler onFailure) = 0;
    // Stops reporting; no handler call starts after it returns. Never call it from a handler.
    virtual void stop() = 0;
};

}  // namespace vorlane::platform
