#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "engine/support/Bytes.h"
#include "platform/linux/UniqueFd.h"

namespace vorlane {

struct ReceiveResult {
    Bytes data;               // may be empty
    bool isComplete = false;  // the peer has finished sending
};

// A bidirectional byte stream to a destination (through a proxy, direct or around the VPN).
// Holders share one object through std::shared_ptr and must call cancel() when done, also
// after failures. One send and one receive may be outstanding at the same time.
// Failures are thrown: ProxyError, or the platform's std::system_error unchanged.
class StreamConnection {
public:
    virtual ~StreamConnection() = default;

    // Writes the bytes; `final` closes the sending direction after them.
    virtual asio::awaitable<void> send(Bytes data, bool final) = 0;
    // Waits for at least one byte and returns at most `maximum` (>= 1).
    virtual asio::awaitable<ReceiveResult> receive(std::size_t maximum) = 0;
    // Closes the stream at once; pending and later sends and receives end. Safe from any
    // thread, any number of times.
    virtual void cancel() = 0;

    // Takes away the bytes the stream has read from its socket ahead of its receives (a proxy's
    // reply that came with the destination's first bytes): the caller delivers them before
    // anything it reads afterwards, and the stream may then hand its socket over. Called from
    // the receiving side while no receive is outstanding. Empty for most streams.
    virtual Bytes takeReadAhead() { return {}; }

    // Hands the stream's socket over to the caller, who then owns and closes it: a relay moves
    // the bytes of two plain sockets inside the kernel. Only for an open, idle stream that is one
    // plain TCP socket with nothing read ahead; afterwards sends and receives fail and cancel()
    // has nothing to close. The descriptor comes in nonblocking mode. Empty when the stream is anything else, or not
    // open, or cancelled.
    virtual asio::awaitable<platform::UniqueFd> releaseDescriptor() { co_return platform::UniqueFd(); }

    // The same hand-over as the socket object, for use on `executor`. A stream whose socket
    // already belongs to that executor's context gives the object itself, still known to the
    // context's event loop, so the caller waits on it without registering it again (nor
    // removing it before it closes). Otherwise the released descriptor is made a socket there.
    virtual asio::awaitable<std::optional<asio::ip::tcp::socket>> releaseSocket(asio::any_io_executor executor);
};

// Whether two executors run their work on the same execution context (one event loop).
bool sameContext(const asio::any_io_executor& a, const asio::any_io_executor& b);

}  // namespace vorlane
