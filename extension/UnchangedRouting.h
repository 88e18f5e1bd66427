#pragma once
// The scoped routing of a daemon that diverts nothing: it reads routers but never adds a policy
// rule or a route to the machine's tables. Without a divert no flow of another app reaches the
// daemon, so nothing needs a way around a VPN that the daemon would have to make; connections
// it opens around the VPN are bound to the physical interface and take the routes there are.
#include <cerrno>

#include "platform/ScopedRouting.h"

namespace vorlane {

class UnchangedRouting final : public platform::ScopedRouting {
public:
    explicit UnchangedRouting(platform::ScopedRouting& reads) : reads_(reads) {}

    std::optional<std::string> router(const std::string& interfaceName) override { return reads_.router(interfaceName); }
    // Reported as already in place, so nothing is logged as installed or restored.
    int install(const std::string&, const std::string&) override { return kAlreadyThere; }
    int uninstall(const std::string&, const std::string&) override { return 0; }

private:
    static constexpr int kAlreadyThere = EEXIST;
    platform::ScopedRouting& reads_;
};

}  // namespace vorlane
