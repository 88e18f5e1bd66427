#pragma once
// The upstream side of one relayed flow, shared by the byte and the sniffing relays: the upstream
// connection once it is there, the engine's relay once it moves the bytes, and the one close that
// cancels both. Safe to use from the relay's coroutine and a close from any thread.
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>

#include "engine/model/UpstreamTarget.h"
#include "engine/traffic/StreamConnection.h"
#include "engine/traffic/StreamRelay.h"
#include "engine/traffic/UpstreamConnector.h"

namespace vorlane {

class UpstreamLeg {
public:
    // The upstream connection, or null: the connect failed (see connectFailure()) or the leg was
    // closed meanwhile (the new connection is cancelled at once).
    asio::awaitable<std::shared_ptr<StreamConnection>> connect(const UpstreamConnect& connect, UpstreamTarget target);
    // Keeps the engine's relay for a close to end; false when the leg is closed already.
    bool adopt(std::shared_ptr<StreamRelay> shared);
    // The first close cancels the upstream and the engine's relay and returns the upstream
    // connect failure, if any; every later close returns nothing.
    struct Closed {
        std::exception_ptr connectFailure;
    };
    std::optional<Closed> close();
    std::exception_ptr connectFailure();

private:
    std::mutex lock_;
    bool closed_ = false;
    std::shared_ptr<StreamConnection> upstream_;
    std::shared_ptr<StreamRelay> shared_;  // the engine's relay, once it moves the bytes
    std::exception_ptr connectFailure_;
};

}  // namespace vorlane
