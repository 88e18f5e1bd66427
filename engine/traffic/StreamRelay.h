#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "engine/traffic/StreamConnection.h"
#include "engine/traffic/TrickleGathering.h"
#include "platform/KernelPipe.h"

namespace vorlane {

enum class RelayDirection { clientToUpstream, upstreamToClient };

// How a relay ended: the bytes it delivered each way, and the failure that ended it early.
struct RelayResult {
    std::uint64_t clientToUpstream = 0;
    std::uint64_t upstreamToClient = 0;
    // The first failure of either direction, or of cancel(); empty when both directions ended
    // with their sender's end of stream.
    std::exception_ptr failure;
};

// Moves bytes both ways between two streams until both directions have ended.
//
// When both streams are plain TCP sockets (they release their descriptors), the bytes move
// between the sockets inside the kernel through pipes and never pass through this process;
// otherwise each direction receives a chunk and sends it before it receives the next. Bytes a
// stream read ahead of its receives (a proxy's reply that came with the destination's first
// bytes) are delivered first, and then its socket goes the kernel's way too. On the kernel path
// a direction whose source trickles lets a batch gather before it wakes (TrickleGathering).
//
// Half-close: a sender's end of stream is passed on as the end of the other stream's sending
// direction, and the other direction goes on until it ends too. A failure of either direction
// (or cancel()) cancels both streams, which ends the other direction as well.
//
// Executors: run() is awaited once, from a coroutine on the relay's executor (one strand); the
// streams and the released sockets are used there. `counted` is called there too, after each
// chunk is delivered. cancel() is safe from any thread, any number of times, also before run().
// The relay never closes streams it did not take over: its caller still cancels them when done.
class StreamRelay : public std::enable_shared_from_this<StreamRelay> {
public:
    struct Options {
        // Called with each delivered chunk's size.
        std::function<void(RelayDirection, std::size_t)> counted;
        // The largest chunk a direction holds in this process (the chunk-by-chunk path).
        std::size_t chunkSize = 65536;
        // Pipes for the kernel path, taken only while a direction has bytes on their way and
        // given back when it waits for more. Empty: a default-sized pipe for each direction.
        std::shared_ptr<platform::PipePool> pipes;
        // Whether two plain sockets may use the kernel path at all.
        bool kernelPath = true;
        // How a kernel-path direction gathers a trickling source's bytes; none: it wakes for
        // whatever has come in.
        std::optional<TrickleGathering::Settings> gathering = TrickleGathering::Settings{};
        // On a failure the taken-over sockets are reset instead of closed, so that each peer
        // sees the failure as it would without a relay between them (a transparent relay).
        bool resetOnFailure = false;
    };

    static std::shared_ptr<StreamRelay> create(asio::any_io_executor executor, std::shared_ptr<StreamConnection> client,
                                               std::shared_ptr<StreamConnection> upstream, Options options);

    // Relays to the end; never throws. A second call returns at once with a failure.
    asio::awaitable<RelayResult> run();
    // Ends the relay: both streams are cancelled and taken-over sockets closed.
    void cancel();

    StreamRelay(asio::any_io_executor executor, std::shared_ptr<StreamConnection> client,
                std::shared_ptr<StreamConnection> upstream, Options options);

private:
    // A taken-over socket: the streams' own objects where they can give them (no new
    // registration with the event loop), else sockets made from their descriptors.
    using Descriptor = asio::ip::tcp::socket;

    // Each direction first delivers `first`, the bytes its source read ahead.
    asio::awaitable<void> pump(std::shared_ptr<StreamConnection> from, std::shared_ptr<StreamConnection> to,
                               RelayDirection direction, Bytes first);
    asio::awaitable<void> splice(Descriptor& from, Descriptor& to, RelayDirection direction, Bytes first);
    asio::awaitable<void> kernelRelay(Descriptor client, Descriptor upstream, Bytes clientFirst, Bytes upstreamFirst);
    asio::awaitable<void> sendAll(Descriptor& to, const Bytes& bytes);
    // Waits as the direction's gathering asks (for the source, a batch or the flush time, or the
    // flush time alone); returns whether the flush time ended the wait.
    asio::awaitable<bool> awaitSource(Descriptor& from, const TrickleGathering* gathering, asio::steady_timer& flushTimer);
    void delivered(RelayDirection direction, std::size_t size);
    void failed(std::exception_ptr failure);
    void closeAll();  // on the executor; also ends the directions' flush waits
    platform::KernelPipe takePipe();
    void returnPipe(platform::KernelPipe pipe);

    const asio::any_io_executor executor_;
    const Options options_;
    std::atomic<bool> started_{false};
    std::atomic<bool> cancelled_{false};

    std::mutex mutex_;  // guards the two streams, which the relay may replace
    std::shared_ptr<StreamConnection> client_;
    std::shared_ptr<StreamConnection> upstream_;

    // On the executor only.
    RelayResult result_;
    std::optional<Descriptor> clientSocket_;
    std::optional<Descriptor> upstreamSocket_;
    // Each kernel-path direction's flush time while it gathers, by RelayDirection.
    std::array<asio::steady_timer, 2> flushTimers_;
};

}  // namespace vorlane
