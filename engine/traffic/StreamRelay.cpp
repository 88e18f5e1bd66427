#include "engine/traffic/StreamRelay.h"

#include <chrono>
#include <stdexcept>
#include <system_error>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "engine/model/ProxyError.h"
#include "engine/traffic/SocketStream.h"
#include "platform/SocketOptions.h"
#include "platform/SocketSend.h"

namespace vorlane {
namespace {

ProxyError cancelledError() { return ProxyError("connection cancelled"); }

}  // namespace

std::shared_ptr<StreamRelay> StreamRelay::create(asio::any_io_executor executor, std::shared_ptr<StreamConnection> client,
                                                 std::shared_ptr<StreamConnection> upstream, Options options) {
    return std::make_shared<StreamRelay>(std::move(executor), std::move(client), std::move(upstream), std::move(options));
}

StreamRelay::StreamRelay(asio::any_io_executor executor, std::shared_ptr<StreamConnection> client,
                         std::shared_ptr<StreamConnection> upstream, Options options)
    : executor_(std::move(executor)),
      options_(std::move(options)),
      client_(std::move(client)),
      upstream_(std::move(upstream)),
      flushTimers_{asio::steady_timer(executor_), asio::steady_timer(executor_)} {}

asio::awaitable<RelayResult> StreamRelay::run() {
    const auto self = shared_from_this();
    if (started_.exchange(true)) {
        RelayResult refused;
        refused.failure = std::make_exception_ptr(std::logic_error("relay already run"));
        co_return refused;
    }
    try {
        if (cancelled_) throw cancelledError();
        std::shared_ptr<StreamConnection> client;
        std::shared_ptr<StreamConnection> upstream;
        {
            const std::lock_guard guard(mutex_);
            client = client_;
            upstream = upstream_;
        }
        // Whichever path carries the rest, what a stream read ahead goes first.
        Bytes clientFirst = client->takeReadAhead();
        Bytes upstreamFirst = upstream->takeReadAhead();
        bool relayed = false;
        if (options_.kernelPath) {
            if (auto clientSocket = co_await client->releaseSocket(executor_)) {
                if (auto upstreamSocket = co_await upstream->releaseSocket(executor_)) {
                    co_await kernelRelay(std::move(*clientSocket), std::move(*upstreamSocket), std::move(clientFirst),
                                         std::move(upstreamFirst));
                    relayed = true;
                } else {
                    // The upstream is no plain socket: the client's socket becomes a stream again,
                    // on the relay's executor.
                    std::error_code error;
                    platform::UniqueFd descriptor(clientSocket->release(error));
                    if (error) throw std::system_error(error);
                    client = std::make_shared<SocketStream>(executor_, std::move(descriptor));
                    {
                        const std::lock_guard guard(mutex_);
                        client_ = client;
                    }
                    if (cancelled_) client->cancel();
                }
            }
        }
        if (!relayed) {
            using namespace asio::experimental::awaitable_operators;
            co_await (pump(client, upstream, RelayDirection::clientToUpstream, std::move(clientFirst)) &&
                      pump(upstream, client, RelayDirection::upstreamToClient, std::move(upstreamFirst)));
        }
    } catch (...) {
        failed(std::current_exception());
    }
    closeAll();
    co_return result_;
}

void StreamRelay::cancel() {
    cancelled_ = true;
    std::shared_ptr<StreamConnection> client;
    std::shared_ptr<StreamConnection> upstream;
    {
        const std::lock_guard guard(mutex_);
        client = client_;
        upstream = upstream_;
    }
    if (client) client->cancel();
    if (upstream) upstream->cancel();
    // The taken-over sockets belong to the executor: close them there.
    asio::post(executor_, [self = shared_from_this()] { self->closeAll(); });
}

void StreamRelay::delivered(RelayDirection direction, std::size_t size) {
    (direction == RelayDirection::clientToUpstream ? result_.clientToUpstream : result_.upstreamToClient) += size;
    if (options_.counted) options_.counted(direction, size);
}

void StreamRelay::failed(std::exception_ptr failure) {
    if (!result_.failure) result_.failure = std::move(failure);
    std::shared_ptr<StreamConnection> client;
    std::shared_ptr<StreamConnection> upstream;
    {
        const std::lock_guard guard(mutex_);
        client = client_;
        upstream = upstream_;
    }
    // Ends the other direction too.
    client->cancel();
    upstream->cancel();
    if (options_.resetOnFailure) {
        for (auto* socket : {&clientSocket_, &upstreamSocket_}) {
            if (*socket && (*socket)->is_open()) (void)platform::setAbortiveClose((*socket)->native_handle());
        }
    }
    closeAll();
}

void StreamRelay::closeAll() {
    std::error_code ignored;
    if (clientSocket_) clientSocket_->close(ignored);
    if (upstreamSocket_) upstreamSocket_->close(ignored);
    for (auto& timer : flushTimers_) timer.cancel();
}

asio::awaitable<void> StreamRelay::pump(std::shared_ptr<StreamConnection> from, std::shared_ptr<StreamConnection> to,
                                        RelayDirection direction, Bytes first) {
    try {
        if (!first.empty()) {
            const std::size_t size = first.size();
            co_await to->send(std::move(first), false);
            delivered(direction, size);
        }
        for (;;) {
            auto chunk = co_await from->receive(options_.chunkSize);
            if (!chunk.data.empty()) {
                const std::size_t size = chunk.data.size();
                co_await to->send(std::move(chunk.data), false);
                delivered(direction, size);
            }
            if (chunk.isComplete) {
                co_await to->send({}, true);
                co_return;
            }
        }
    } catch (...) {
        failed(std::current_exception());
    }
}

asio::awaitable<void> StreamRelay::kernelRelay(Descriptor client, Descriptor upstream, Bytes clientFirst,
                                               Bytes upstreamFirst) {
    clientSocket_.emplace(std::move(client));
    upstreamSocket_.emplace(std::move(upstream));
    // A cancel() that came while the sockets changed hands found nothing to close. Released
    // sockets come nonblocking, as splice needs them.
    if (cancelled_) throw cancelledError();

    using namespace asio::experimental::awaitable_operators;
    co_await (splice(*clientSocket_, *upstreamSocket_, RelayDirection::clientToUpstream, std::move(clientFirst)) &&
              splice(*upstreamSocket_, *clientSocket_, RelayDirection::upstreamToClient, std::move(upstreamFirst)));
}

platform::KernelPipe StreamRelay::takePipe() {
    return options_.pipes ? options_.pipes->acquire() : platform::KernelPipe::open();
}

void StreamRelay::returnPipe(platform::KernelPipe pipe) {
    if (options_.pipes) options_.pipes->giveBack(std::move(pipe));
}

// Writes bytes read ahead to the sink before the splices begin: what the socket takes at once
// goes within the call, and only a full socket is waited for.
asio::awaitable<void> StreamRelay::sendAll(Descriptor& to, const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        std::error_code error;
        sent += platform::sendNow(to.native_handle(), bytes.data() + sent, bytes.size() - sent, error);
        if (error == std::errc::operation_would_block) {
            co_await to.async_wait(Descriptor::wait_write, asio::use_awaitable);
        } else if (error) {
            throw std::system_error(error);
        }
    }
}

asio::awaitable<bool> StreamRelay::awaitSource(Descriptor& from, const TrickleGathering* gathering,
                                               asio::steady_timer& flushTimer) {
    const auto wait = gathering ? gathering->wait() : TrickleGathering::Wait::source;
    if (wait == TrickleGathering::Wait::source) {
        co_await from.async_wait(Descriptor::wait_read, asio::use_awaitable);
        co_return false;
    }
    flushTimer.expires_after(gathering->settings().flush);
    if (wait == TrickleGathering::Wait::flush) {
        // The relay closes its sockets and cancels this timer when it ends; a socket already
        // closed means it ended before the timer was set.
        if (!from.is_open()) throw cancelledError();
        co_await flushTimer.async_wait(asio::use_awaitable);
        co_return true;
    }
    // The two waits race as plain operations: the loser ends with an error code, not an
    // exception, and no coroutine is spawned for either.
    const auto [order, sourceError, flushError] =
        co_await asio::experimental::make_parallel_group(
            [&](auto token) { return from.async_wait(Descriptor::wait_read, std::move(token)); },
            [&](auto token) { return flushTimer.async_wait(std::move(token)); })
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0) {
        if (sourceError) throw std::system_error(sourceError);
        co_return false;
    }
    // A flush time that did not pass: the relay's own wait was cancelled.
    if (flushError) throw std::system_error(flushError);
    co_return true;
}

// One direction of the kernel path. The pipe is filled from the source while it drains into
// the sink, as much as it holds; the direction waits only when neither can move. A pooled pipe
// goes back whenever it is empty and the source has nothing to say, so idle tunnels hold none.
// A source that trickles is asked to wake the direction only once a batch has come in, or the
// flush time has passed, or to sleep the flush time alone while it stays slower than a batch per
// flush (TrickleGathering): the bytes then move in large splices, not one splice per arriving
// segment.
asio::awaitable<void> StreamRelay::splice(Descriptor& from, Descriptor& to, RelayDirection direction, Bytes first) {
    std::optional<platform::KernelPipe> pipe;
    std::size_t held = 0;  // bytes in the pipe, on their way to the sink
    std::optional<TrickleGathering> gathering;
    if (options_.gathering) gathering.emplace(*options_.gathering);
    auto& flushTimer = flushTimers_[direction == RelayDirection::clientToUpstream ? 0 : 1];
    std::size_t pipeCapacity = 0;  // of the last pipe taken: a wake never takes more
    std::size_t lowWater = 1;      // the source's receive low-water mark, the kernel's own at first
    std::size_t found = 0;         // bytes taken from the source since its last wait ended
    std::chrono::steady_clock::duration waited{};
    bool flushed = false;
    try {
        if (!first.empty()) {
            co_await sendAll(to, first);
            delivered(direction, first.size());
        }
        bool ended = false;
        for (;;) {
            if (!pipe) {
                pipe = takePipe();
                pipeCapacity = pipe->capacity();
            }
            bool sourceWaits = false;
            if (!ended && held < pipe->capacity()) {
                const auto step = platform::splice(from.native_handle(), pipe->writeEnd(), pipe->capacity() - held);
                held += step.moved;
                found += step.moved;
                ended = step.ended;
                sourceWaits = step.wouldBlock;
                if (gathering && gathering->leavesTheRest(found, step.moved)) sourceWaits = true;
            }
            bool sinkWaits = false;
            if (held > 0) {
                const auto step = platform::splice(pipe->readEnd(), to.native_handle(), held);
                held -= step.moved;
                sinkWaits = step.wouldBlock;
                if (step.moved > 0) delivered(direction, step.moved);
            }
            if (ended && held == 0) {
                returnPipe(std::move(*pipe));
                pipe.reset();
                if (auto error = platform::shutdownSending(to.native_handle())) throw std::system_error(error);
                co_return;
            }
            if (held == 0 && sourceWaits) {
                if (options_.pipes) {
                    returnPipe(std::move(*pipe));
                    pipe.reset();
                }
                if (gathering) {
                    (void)gathering->beforeWait(found, waited, flushed);
                    // A socket that refuses the low-water mark wakes at every segment, as before.
                    const std::size_t wanted = gathering->lowWater(pipeCapacity);
                    if (wanted != lowWater) {
                        (void)platform::setReceiveLowWater(from.native_handle(), wanted);
                        lowWater = wanted;
                    }
                }
                found = 0;
                const auto began = std::chrono::steady_clock::now();
                flushed = co_await awaitSource(from, gathering ? &*gathering : nullptr, flushTimer);
                waited = std::chrono::steady_clock::now() - began;
            } else if (sinkWaits && (sourceWaits || ended || held == pipe->capacity())) {
                co_await to.async_wait(Descriptor::wait_write, asio::use_awaitable);
            }
        }
    } catch (...) {
        // A pipe that still holds bytes is closed with them, never pooled.
        if (pipe && held == 0) returnPipe(std::move(*pipe));
        failed(std::current_exception());
    }
}

}  // namespace vorlane
