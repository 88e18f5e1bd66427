#pragma once
// Whether each proxy a rule uses still takes a TCP connection, looked at every few seconds. A
// full check of a proxy (a request through it) runs only every two minutes while it works, and
// otherwise only when a flow through it is refused: a proxy that went away while its apps were
// idle would be shown working until then, and one that came back shown failed for up to ten
// seconds more. The look is a connection to the proxy's own address, closed at once; what it
// reports is a change (or a first look that found nothing listening), which the checks answer
// with a full check.
//
// Threads: looks run as coroutines on the I/O executor. The lock guards the last looks and the
// looks under way and is held only to read or change them.
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "engine/model/RoutingProfile.h"
#include "engine/traffic/UpstreamConnector.h"
#include "extension/Lifetime.h"
#include "extension/StoppableTasks.h"

namespace vorlane {

class ProxyReach {
public:
    struct Parts {
        asio::any_io_executor io;
        UpstreamConnector& upstream;  // the connection, exempt from the divert like every own one
        StoppableTasks& tasks;
    };
    // A proxy's server stopped taking connections (`reached` false) or takes them again.
    using Changed = std::function<void(const Uuid& proxyID, bool reached)>;

    ProxyReach(Parts parts, const Lifetime& lifetime, Changed changed)
        : parts_(std::move(parts)), lifetime_(lifetime), changed_(std::move(changed)) {}

    // Looks at each of `proxies` that is not being looked at already; returns at once. The
    // looks of proxies not among them are forgotten.
    void look(const std::vector<ProxyProfile>& proxies);

private:
    asio::awaitable<void> lookAt(ProxyProfile proxy);
    // Notes the outcome of one look; `changed` hears of a change.
    void noteLook(const ProxyProfile& proxy, bool reached);

    Parts parts_;
    const Lifetime& lifetime_;
    Changed changed_;

    std::mutex lock_;  // guards the members below
    // The server (host and port) each proxy had at its last look, and whether it answered.
    struct Seen {
        std::string server;
        bool reached = true;
    };
    std::map<Uuid, Seen> seen_;
    std::set<Uuid> looking_;
};

}  // namespace vorlane
