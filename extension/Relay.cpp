#include "extension/Relay.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "extension/FlowCalls.h"
#include "extension/FlowPumps.h"

namespace vorlane {

Relay::Relay(std::shared_ptr<AppProxyTCPFlow> flow, UpstreamTarget target, UpstreamConnect connect,
             Callbacks callbacks, std::shared_ptr<platform::PipePool> pipes)
    : flow_(std::move(flow)),
      target_(std::move(target)),
      connect_(std::move(connect)),
      callbacks_(std::move(callbacks)),
      pipes_(std::move(pipes)) {}

void Relay::start(asio::any_io_executor executor) {
    auto body = [self = shared_from_this(), executor]() -> asio::awaitable<void> { co_await self->run(executor); };
    asio::co_spawn(executor, std::move(body), asio::detached);
}

asio::awaitable<void> Relay::run(asio::any_io_executor executor) {
    // The app's own connection attempt stays pending until the upstream is there.
    const auto upstream = co_await leg_.connect(connect_, target_);
    if (!upstream) {
        closeWith(leg_.connectFailure());  // nothing when a close came first
        co_return;
    }
    if (callbacks_.opened) callbacks_.opened();

    // A flow whose app side is connected already hands its socket over in place of the open,
    // without a round trip through the flow's threads.
    std::optional<asio::ip::tcp::socket> socket = flow_->releaseSocket();
    const int released = socket ? -1 : flow_->releaseDescriptor();
    if (!socket && released < 0) {
        try {
            co_await FlowCalls::open(flow_);
        } catch (...) {
            closeWith(std::current_exception());
            co_return;
        }
    }
    auto counted = [this](std::size_t bytes) {
        if (callbacks_.counted) callbacks_.counted(bytes);
    };
    auto fail = [this](std::exception_ptr error) { closeWith(std::move(error)); };
    // Named: GCC 12 can destroy a lambda made inside a co_await expression twice.
    auto adopting = [this](std::shared_ptr<StreamRelay> shared) { return leg_.adopt(std::move(shared)); };
    const auto failure =
        co_await FlowPumps::relay(executor, flow_, upstream, counted, true, fail, adopting, pipes_, released,
                                std::move(socket));
    if (!failure) closeWith(nullptr);
}

void Relay::close(const std::optional<RuleError>& error) { closeWith(FlowCalls::asError(error)); }

void Relay::closeWith(std::exception_ptr error) {
    const auto closed = leg_.close();
    if (!closed) return;
    FlowCalls::closeBoth(*flow_, error);
    if (callbacks_.finished) callbacks_.finished(closed->connectFailure);
}

}  // namespace vorlane
