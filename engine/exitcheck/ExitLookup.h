#pragma once
// The exit lookup: the full exit report of one proxy. Its requests go through a private local
// gateway that forwards everything this process sends to it through the proxy under test, so the
// check service and every traced service see the proxy's exit address.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "engine/exitcheck/ExitCheckRequests.h"
#include "engine/exitcheck/HttpClient.h"
#include "engine/gateway/HTTPGateway.h"
#include "engine/model/ProxySettings.h"
#include "engine/traffic/UpstreamConnector.h"
#include "platform/ProcessTable.h"

namespace vorlane::ExitLookup {

struct LookupOptions {
    RequestOptions requests = RequestOptions::standard();
    // Trust and name mapping of the HTTP client (tests point the names at local servers).
    std::optional<std::string> caFile;
    std::vector<std::string> connectTo;
    // Where the gateway learns which sockets belong to this process.
    const platform::ProcessTable* processes = &platform::ProcessTable::system();
    // Where that check runs (it reads this process's descriptors and the socket table); empty:
    // on the client's own strand.
    asio::any_io_executor blocking;
    HTTPGateway::Options gateway;
    // How long to wait for the gateway to listen.
    std::chrono::milliseconds readinessLimit{2000};
};

// The report of the check service for the proxy's exit, with what each traced service sees.
// `connect` opens the gateway's upstream streams (the engine's upstream connector).
asio::awaitable<ExitReport> lookup(ProxySettings settings, UpstreamConnect connect, LookupOptions options = {});

// Runs `body` with an HTTP client whose HTTP and HTTPS traffic goes through a private gateway
// to the proxy; the gateway lives exactly as long as the call. Errors of `body` pass unchanged.
asio::awaitable<void> withGateway(ProxySettings settings, UpstreamConnect connect, const LookupOptions& options,
                                  std::function<asio::awaitable<void>(HttpClient&)> body);

// Whether the private gateway admits a connection from `remotePort`: only when process `pid`
// holds the TCP socket from that port to the gateway's bound port. A gateway without a port, or
// a process whose sockets cannot be listed, is refused: the proxy and its login must not be
// lent to another local program.
bool admits(std::optional<std::uint16_t> boundPort, std::int32_t pid, std::uint16_t remotePort,
            const platform::ProcessTable& processes);

}  // namespace vorlane::ExitLookup
