#pragma once
// The two byte pumps between an app's TCP flow and its upstream stream, shared by the byte relay
// and the sniffing relay: app to upstream (each chunk as the flow delivers it, counted once the
// upstream took it; the app's end becomes the end of the upstream's sending direction) and
// upstream to app (at most 64 KiB a receive, counted before it is written; the upstream's end
// half-closes the app's receiving side).
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "engine/traffic/StreamConnection.h"
#include "engine/traffic/StreamRelay.h"
#include "extension/AppProxyFlow.h"

namespace vorlane::FlowPumps {

static constexpr std::size_t kReceiveSize = 65536;

using Counted = std::function<void(std::size_t bytes)>;

asio::awaitable<void> appToUpstream(std::shared_ptr<AppProxyTCPFlow> flow, std::shared_ptr<StreamConnection> upstream,
                                    Counted counted);
asio::awaitable<void> upstreamToApp(std::shared_ptr<AppProxyTCPFlow> flow, std::shared_ptr<StreamConnection> upstream,
                                    Counted counted);

// Relays both ways until both directions have ended. When the flow hands over its socket, the
// engine's shared relay moves the bytes (inside the kernel when the upstream is a plain socket
// too), counting what it delivers; `adopt` is given that relay so that a close can end it, and
// answers false when the session is closed already. Otherwise the two pumps run side by side
// (only the upstream-to-app one without `appSends`). The first failure goes to `fail` at once,
// which must tear the flow and the upstream down so that the other direction ends too; that
// failure is the result. Null when both directions ended normally. A failure resets the app's
// handed-over socket instead of ending it. The kernel path takes its pipes from `pipes` while
// bytes move and gives them back when idle (empty: each direction keeps a pipe of its own).
// `released`, `releasedSocket`: the flow's socket, when the caller has had it handed over
// already (its descriptor, or the object itself).
asio::awaitable<std::exception_ptr> relay(asio::any_io_executor executor, std::shared_ptr<AppProxyTCPFlow> flow,
                                          std::shared_ptr<StreamConnection> upstream, Counted counted,
                                          bool appSends, std::function<void(std::exception_ptr)> fail,
                                          std::function<bool(std::shared_ptr<StreamRelay>)> adopt,
                                          std::shared_ptr<platform::PipePool> pipes = nullptr, int released = -1,
                                          std::optional<asio::ip::tcp::socket> releasedSocket = std::nullopt);

}  // namespace vorlane::FlowPumps
