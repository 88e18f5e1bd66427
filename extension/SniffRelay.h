#pragma once
// Serves a TCP flow whose site is not known yet: accepts the app's connection, reads the first
// bytes the app sends (a TLS ClientHello up to its whole first record, or an HTTP request up to
// the end of its head; at most 32 KiB, waiting at most 4 s), asks its owner for a plan, and then
// relays to the plan's target exactly as the byte relay does, the first bytes first. It never
// looks for a name itself and never consults rules.
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "engine/model/UpstreamTarget.h"
#include "engine/support/Uuid.h"
#include "engine/traffic/StreamConnection.h"
#include "engine/traffic/StreamRelay.h"
#include "engine/traffic/UpstreamConnector.h"
#include "extension/AppProxyFlow.h"
#include "extension/ProxyFlowSession.h"
#include "extension/UpstreamLeg.h"

namespace vorlane {

// The owner's answer for a sniffed flow.
struct SniffPlan {
    // Relay to `target` on behalf of `route`; `signature` is the route's rule signature when the
    // plan was made.
    struct Connect {
        UpstreamTarget target;
        std::optional<Uuid> route;
        std::optional<std::string> signature;
        friend bool operator==(const Connect&, const Connect&) = default;
    };
    // Close the flow with `text`; `policy`: the owner counts it as a block of the route, not as
    // a refused connection.
    struct Refuse {
        std::string text;
        std::optional<Uuid> route;
        bool policy = false;
        friend bool operator==(const Refuse&, const Refuse&) = default;
    };
    std::variant<Connect, Refuse> value;
    friend bool operator==(const SniffPlan&, const SniffPlan&) = default;
};

class SniffRelay final : public ProxyFlowSession, public std::enable_shared_from_this<SniffRelay> {
public:
    static constexpr std::size_t kFirstBytesLimit = 32768;
    static constexpr std::chrono::seconds kFirstBytesWait{4};

    // Starts the wait for the first bytes: `fire` is called once when it has passed, unless the
    // returned function withdrew it first. Tests drive it by hand.
    using StartWait = std::function<std::function<void()>(std::function<void()> fire)>;

    struct Callbacks {
        std::function<SniffPlan(std::optional<Bytes> firstBytes)> decide;  // none: nothing came in time
        std::function<bool(const SniffPlan&)> bind;                        // true: go on
        std::function<void(const std::optional<Uuid>& route, std::size_t bytes)> counted;
        std::function<void(const std::optional<Uuid>& route)> opened;
        // Exactly once, at the end of the first close: the bound route and target (none before a
        // connect plan was bound) and the upstream connect failure.
        std::function<void(const std::optional<Uuid>& route, const std::optional<UpstreamTarget>& target,
                           std::exception_ptr connectFailure)>
            finished;
    };

    // An empty `wait` waits kFirstBytesWait on a timer of the executor given to start().
    // `pipes`: shared by the relays of the daemon for the kernel path (empty: pipes of its own).
    SniffRelay(std::shared_ptr<AppProxyTCPFlow> flow, Callbacks callbacks, UpstreamConnect connect,
               StartWait wait = {}, std::shared_ptr<platform::PipePool> pipes = nullptr);

    void start(asio::any_io_executor executor);

    void close(const std::optional<RuleError>& error) override;
    bool isIdle(double) const override { return false; }

private:
    class FirstBytes;

    asio::awaitable<void> run(asio::any_io_executor executor);
    static asio::awaitable<void> readFirstBytes(std::shared_ptr<AppProxyTCPFlow> flow,
                                                std::shared_ptr<FirstBytes> result);
    asio::awaitable<std::optional<Bytes>> firstBytesInTime(asio::any_io_executor executor);
    void closeWith(std::exception_ptr error);

    const std::shared_ptr<AppProxyTCPFlow> flow_;
    const Callbacks callbacks_;
    const UpstreamConnect connect_;
    const StartWait wait_;
    const std::shared_ptr<platform::PipePool> pipes_;
    std::shared_ptr<FirstBytes> firstBytes_;
    UpstreamLeg leg_;
    std::mutex lock_;  // guards the route and target, chosen once the first bytes are read
    std::optional<Uuid> route_;
    std::optional<UpstreamTarget> target_;
};

}  // namespace vorlane
