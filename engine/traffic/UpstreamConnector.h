#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "engine/model/UpstreamTarget.h"
#include "engine/traffic/SOCKSConnection.h"
#include "engine/traffic/StreamConnection.h"
#include "platform/PathMonitor.h"

namespace vorlane {

class DirectResolver;
class PhysicalNetwork;
class ScopedRoute;

// Opens a started byte stream to an upstream target (what the local gateway and the relays
// hold); tests put their own in its place.
using UpstreamConnect = std::function<asio::awaitable<std::shared_ptr<StreamConnection>>(UpstreamTarget)>;

// The one place where a target becomes an open stream: through a SOCKS5 or HTTP CONNECT proxy,
// directly over the normal route, or around an active VPN over the physical interface. The
// stream it returns is started (and handshaken for a proxy); the caller owns it and cancels it
// when done. A failed connect leaves no connection open.
class UpstreamConnector {
public:
    struct Options {
        // The engine's exempt firewall mark for its own sockets, where it captures traffic.
        std::optional<std::uint32_t> socketMark;
        ConnectionLimits limits;
        // Where the connections look up host names; null: HostLookup::system().
        HostLookup* names = nullptr;
        // Where changes of the routing tables run (netlink round trips under a lock); empty: on
        // the connecting coroutine's own executor.
        asio::any_io_executor blocking;
    };

    static constexpr std::size_t kMaximumAttempts = 4;

    UpstreamConnector(DirectResolver& resolver, PhysicalNetwork& physical, ScopedRoute& route, Options options);

    asio::awaitable<std::shared_ptr<StreamConnection>> connect(UpstreamTarget target);

    // The addresses a connect to a direct or around-VPN target would try, in their order (the
    // host itself when it is an address), for a caller that must know where a name leads
    // before it decides; the lookups are those of connect(), whose answers are cached. Throws
    // what the lookup throws; a proxy target resolves nothing here (its names are the proxy's).
    asio::awaitable<std::vector<std::string>> addresses(UpstreamTarget target);

    // connect() as an UpstreamConnect for the gateway; this object must outlive it.
    UpstreamConnect function();

private:
    asio::awaitable<std::shared_ptr<StreamConnection>> viaProxy(UpstreamTarget::Proxy target);
    asio::awaitable<std::shared_ptr<StreamConnection>> direct(UpstreamTarget::Direct target);
    asio::awaitable<std::shared_ptr<StreamConnection>> aroundVPN(UpstreamTarget::Bypass target);
    // The physical interface, with its scoped route made sure of.
    asio::awaitable<platform::InterfaceInfo> physicalInterface();

    DirectResolver& resolver_;
    PhysicalNetwork& physical_;
    ScopedRoute& route_;
    const Options options_;
};

}  // namespace vorlane
