#pragma once
// Carries one TCP flow of an app to the upstream target its rules chose: connects upstream first,
// opens the app's flow only then, and moves bytes both ways until both directions have ended or
// one side fails. What it moves and whether it connected go to its owner's callbacks.
#include <exception>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "engine/model/UpstreamTarget.h"
#include "engine/traffic/StreamConnection.h"
#include "engine/traffic/StreamRelay.h"
#include "engine/traffic/UpstreamConnector.h"
#include "extension/AppProxyFlow.h"
#include "extension/ProxyFlowSession.h"
#include "extension/UpstreamLeg.h"

namespace vorlane {

class Relay final : public ProxyFlowSession, public std::enable_shared_from_this<Relay> {
public:
    struct Callbacks {
        std::function<void(std::size_t bytes)> counted;  // each chunk moved, either way
        std::function<void()> opened;                   // at most once: upstream connected
        // Exactly once, at the end of the first close: the upstream connect failure, if any.
        std::function<void(std::exception_ptr connectFailure)> finished;
    };

    // `pipes`: shared by the relays of the daemon for the kernel path (empty: pipes of its own).
    Relay(std::shared_ptr<AppProxyTCPFlow> flow, UpstreamTarget target, UpstreamConnect connect, Callbacks callbacks,
          std::shared_ptr<platform::PipePool> pipes = nullptr);

    // Runs the relay on `executor`; returns at once.
    void start(asio::any_io_executor executor);

    void close(const std::optional<RuleError>& error) override;
    bool isIdle(double) const override { return false; }

    const UpstreamTarget& target() const { return target_; }

private:
    asio::awaitable<void> run(asio::any_io_executor executor);
    void closeWith(std::exception_ptr error);

    const std::shared_ptr<AppProxyTCPFlow> flow_;
    const UpstreamTarget target_;
    const UpstreamConnect connect_;
    const Callbacks callbacks_;
    const std::shared_ptr<platform::PipePool> pipes_;
    UpstreamLeg leg_;
};

}  // namespace vorlane
