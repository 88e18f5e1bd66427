#pragma once
#include <optional>
#include <string>

namespace vorlane::platform {

// A default route that only connections bound to one interface use, so that they leave over
// that interface while a VPN owns the ordinary default route.
class ScopedRouting {
public:
    virtual ~ScopedRouting() = default;
    // The interface's IPv4 router, read afresh; absent when it has none.
    virtual std::optional<std::string> router(const std::string& interfaceName) = 0;
    // Installs the scoped default route through the router. 0 when installed, EEXIST when
    // exactly this route was already in place, else the error number.
    virtual int install(const std::string& interfaceName, const std::string& router) = 0;
    // Removes that route; 0 or the error number.
    virtual int uninstall(const std::string& interfaceName, const std::string& router) = 0;
};

}  // namespace vorlane::platform
