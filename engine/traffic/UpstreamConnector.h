#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "engine/model/UpstreamTarget.h"
#include "engine/traffic/SOCKSConnection.h"
#include "engine/traffic/StreamConnection.h"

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

    // connect() as an UpstreamConnect for the gateway; this object must outlive it.
    UpstreamConnect function();

private:
    asio::awaitable<std::shared_ptr<StreamConnection>> viaProxy(UpstreamTarget::Proxy target);
    asio::awaitable<std::shared_ptr<StreamConnection>> direct(UpstreamTarget::Direct target);
    asio::awaitable<std::shared_ptr<StreamConnection>> aroundVPN(UpstreamTarget::Bypass target);

    DirectResolver& resolver_;
    PhysicalNetwork& physical_;
    ScopedRoute& route_;
    const Options options_;
};

}  // namespace vorlane
