#pragma once
// UDP flows that the provider handed back, sent on to their original destinations by the
// source itself. Each app endpoint and destination pair is an association: an exempt socket
// connected to the destination carries the app's datagrams out, and the destination's replies go
// back to the app from a transparent socket bound to the destination's address, so the app sees
// them come from where it sent. An association that has carried nothing for the idle time is
// closed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include "platform/linux/SocketAddress.h"

namespace vorlane {

class DatagramHandBack {
public:
    // Seconds of a clock that only moves forward.
    using Now = std::function<double()>;

    struct Options {
        std::uint32_t exemptMark = 0;
        double idleSeconds = 60;
        // How often idle associations are looked for; 0: only when sweep() is called.
        std::chrono::milliseconds sweepInterval{5000};
    };

    DatagramHandBack(asio::any_io_executor executor, Options options, Now now);
    ~DatagramHandBack();
    DatagramHandBack(const DatagramHandBack&) = delete;
    DatagramHandBack& operator=(const DatagramHandBack&) = delete;

    // Sends one datagram of the app at `source` on to `destination`, opening the association
    // when it is new. A datagram that cannot be sent is dropped, as the network would.
    void send(const platform::SocketAddress& source, const platform::SocketAddress& destination,
              std::span<const std::uint8_t> payload);
    // Closes the associations idle for longer than the idle time.
    void sweep();
    // Closes every association (stop).
    void clear();
    std::size_t size() const { return associations_.size(); }

private:
    struct Association;
    void armSweep();

    asio::any_io_executor executor_;
    Options options_;
    Now now_;
    std::map<std::string, std::shared_ptr<Association>> associations_;
    asio::steady_timer sweepTimer_;
};

}  // namespace vorlane
