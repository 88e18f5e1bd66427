#pragma once
// The app sockets whose datagrams the divert delivered, by the app's endpoint: each one's flow
// the provider took, or its hand-back (no flow); or, while the owner of a new app's socket is
// searched, what it sent meanwhile. A socket that sent nothing for the idle time is ended: a
// taken flow reads the end of the app's datagrams; a handed-back one is forgotten with its
// associations.
//
// Used on the source's strand only, except where a member says otherwise.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "extension/FlowSource.h"
#include "extension/linux/DatagramHandBack.h"
#include "extension/linux/DivertedUDPFlow.h"
#include "platform/linux/RawDatagramSender.h"
#include "platform/linux/SocketAddress.h"

namespace vorlane {

class DatagramTable : public std::enable_shared_from_this<DatagramTable> {
public:
    // Datagrams an app socket sent, each with its destination.
    using Sent = std::vector<std::pair<Bytes, platform::SocketAddress>>;
    struct Options {
        std::uint32_t exemptMark = 0;
        double idleSeconds = 60;
    };

    // `flows`: where the taken flows run.
    DatagramTable(asio::strand<asio::any_io_executor> strand, asio::any_io_executor flows, Options options);

    // Whether the source is stopped (as it is at first): no answer is sent then. Any thread.
    void setStopped(bool stopped) { stopped_ = stopped; }

    // A datagram of a socket the table knows, to its flow, its hand-back, or the datagrams
    // waiting for its owner; false when the table does not know the socket.
    bool deliver(const std::string& key, const platform::SocketAddress& source, const platform::SocketAddress& destination,
                 std::span<const std::uint8_t> payload, double now);
    // A new socket whose owner is searched: what it sends meanwhile waits.
    void awaitOwner(const std::string& key, Sent sent, double now);
    // What waited for the owner of the socket, taken out of the table; absent when the socket
    // is no longer waiting (forgotten, or the table emptied by a stop).
    std::optional<Sent> ownerFound(const std::string& key);
    // A new app socket's first datagrams (at least one) to the handler, or handed back.
    void offer(const platform::SocketAddress& source, const std::string& key, FlowMetadata metadata, Sent sent, double now,
               const std::weak_ptr<FlowHandler>& weakHandler);

    void startSweeping();
    // Finishes every flow and forgets every socket.
    void clear();

private:
    struct Entry {
        std::shared_ptr<DivertedUDPFlow> flow;
        double lastActivity = 0;
        std::optional<Sent> searching;
    };

    void forget(const std::string& key);
    void armSweep();

    const asio::strand<asio::any_io_executor> strand_;
    const asio::any_io_executor flows_;
    const Options options_;
    std::atomic<bool> stopped_{true};
    std::map<std::string, Entry> datagramFlows_;  // by the app's endpoint
    DatagramHandBack handBack_;
    const std::shared_ptr<const platform::RawDatagramSender> raw_;
    asio::steady_timer sweepTimer_;
};

}  // namespace vorlane
