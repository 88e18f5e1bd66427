#pragma once
#include <mutex>

#include "platform/ScopedRouting.h"

namespace vorlane::platform {

// Linux has no interface-scoped default route. Policy routing stands in: a route table of our
// own holds "default via <router> dev <interface>", and rules send sockets bound to that
// interface (SO_BINDTODEVICE) or to its addresses to that table, ahead of the main table and of
// the rules a VPN installs. Needs CAP_NET_ADMIN in the network namespace it runs in.
//
// The table belongs to us alone: the first install empties it and drops every rule that points
// at it, so a route left behind by a crash (perhaps through a router that is gone) never counts
// as already present.
class PolicyRouting final : public ScopedRouting {
public:
    struct Options {
        unsigned table = 7107;
        unsigned priority = 5100;  // ahead of the main table (32766) and of common VPN rules
    };

    PolicyRouting() : PolicyRouting(Options{}) {}
    explicit PolicyRouting(Options options) : options_(options) {}

    std::optional<std::string> router(const std::string& interfaceName) override;
    int install(const std::string& interfaceName, const std::string& router) override;
    int uninstall(const std::string& interfaceName, const std::string& router) override;

    // Empties the table and removes every rule that points at it; 0 or the error number.
    int flush();

    unsigned table() const { return options_.table; }
    unsigned priority() const { return options_.priority; }

private:
    Options options_;
    std::mutex mutex_;  // serialises changes of the table; held across netlink calls
    bool flushed_ = false;
};

}  // namespace vorlane::platform
