#include "extension/FlowPumps.h"

#include <asio/experimental/awaitable_operators.hpp>

#include "engine/traffic/SocketStream.h"
#include "extension/FlowCalls.h"
#include "platform/SocketOptions.h"
#include "platform/linux/TransparentSockets.h"

namespace vorlane::FlowPumps {

asio::awaitable<void> appToUpstream(std::shared_ptr<AppProxyTCPFlow> flow, std::shared_ptr<StreamConnection> upstream,
                                    Counted counted) {
    for (;;) {
        Bytes chunk = co_await FlowCalls::read(flow);
        if (chunk.empty()) {
            co_await upstream->send({}, true);
            co_return;
        }
        const std::size_t size = chunk.size();
        co_await upstream->send(std::move(chunk), false);
        counted(size);
    }
}

asio::awaitable<void> upstreamToApp(std::shared_ptr<AppProxyTCPFlow> flow, std::shared_ptr<StreamConnection> upstream,
                                    Counted counted) {
    for (;;) {
        ReceiveResult received = co_await upstream->receive(kReceiveSize);
        if (!received.data.empty()) {
            counted(received.data.size());
            co_await FlowCalls::write(flow, std::move(received.data));
        }
        if (received.isComplete) {
            flow->closeWrite(nullptr);
            co_return;
        }
    }
}

namespace {

asio::awaitable<std::exception_ptr> pumps(std::shared_ptr<AppProxyTCPFlow> flow,
                                          std::shared_ptr<StreamConnection> upstream, Counted counted, bool appSends,
                                          std::function<void(std::exception_ptr)> fail) {
    using namespace asio::experimental::awaitable_operators;
    std::exception_ptr first;
    // Each pump reports its own failure and ends normally, so that neither is cancelled midway:
    // the teardown in `fail` is what ends the other one.
    auto guarded = [&](asio::awaitable<void> pump) -> asio::awaitable<void> {
        try {
            co_await std::move(pump);
        } catch (...) {
            if (!first) {
                first = std::current_exception();
                fail(first);
            }
        }
    };
    if (appSends)
        co_await (guarded(appToUpstream(flow, upstream, counted)) && guarded(upstreamToApp(flow, upstream, counted)));
    else
        co_await guarded(upstreamToApp(flow, upstream, counted));
    co_return first;
}

}  // namespace

asio::awaitable<std::exception_ptr> relay(asio::any_io_executor executor, std::shared_ptr<AppProxyTCPFlow> flow,
                                          std::shared_ptr<StreamConnection> upstream, Counted counted,
                                          bool appSends, std::function<void(std::exception_ptr)> fail,
                                          std::function<bool(std::shared_ptr<StreamRelay>)> adopt,
                                          std::shared_ptr<platform::PipePool> pipes, int released,
                                          std::optional<asio::ip::tcp::socket> releasedSocket) {
    if (!releasedSocket && released < 0) releasedSocket = flow->releaseSocket();
    // A socket of another executor is taken over by its descriptor.
    if (releasedSocket && releasedSocket->get_executor() != executor) {
        asio::error_code error;
        released = releasedSocket->release(error);
        releasedSocket.reset();
        if (error) released = -1;
    }
    int descriptor = -1;
    if (!releasedSocket) {
        descriptor = released >= 0 ? released : flow->releaseDescriptor();
        if (descriptor < 0) co_return co_await pumps(flow, upstream, counted, appSends, fail);
    }

    // A second descriptor outlives the relay's close, so that a failure can still reset the
    // connection: the socket goes away with the last of the two.
    platform::UniqueFd keep(platform::duplicateDescriptor(releasedSocket ? releasedSocket->native_handle() : descriptor));
    auto app = releasedSocket ? std::make_shared<SocketStream>(std::move(*releasedSocket))
                              : std::make_shared<SocketStream>(executor, platform::UniqueFd(descriptor));
    StreamRelay::Options options;
    options.counted = [counted](RelayDirection, std::size_t bytes) { counted(bytes); };
    options.pipes = std::move(pipes);
    auto shared = StreamRelay::create(executor, app, upstream, std::move(options));
    if (!adopt(shared)) shared->cancel();
    const RelayResult result = co_await shared->run();
    app->cancel();
    if (result.failure) {
        if (keep) platform::setAbortiveClose(keep.get());
        fail(result.failure);
    } else if (keep) {
        // Both directions ended in order: so does the connection (an app socket of the divert
        // resets on close until then).
        platform::setOrderlyClose(keep.get());
    }
    co_return result.failure;
}

}  // namespace vorlane::FlowPumps
