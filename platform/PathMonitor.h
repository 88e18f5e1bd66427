#pragma once
#include <functional>
#include <string>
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
    virtual ~PathMonitor() = default;
    // The handler runs on the monitor's own thread.
    virtual void start(Handler handler) = 0;
    // Stops reporting; no handler call starts after it returns.
    virtual void stop() = 0;
};

}  // namespace vorlane::platform
