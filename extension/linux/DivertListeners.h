#pragma once
// The transparent listeners the divert delivers flows to: one TCP listener per flow thread and
// family (all on one port: the kernel gives each new connection to one of them, and that thread
// serves it from its accept on), or the source's one where there are no flow threads; and one
// UDP socket per family. IPv6 only where the namespace has it.
#include <cstdint>
#include <memory>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>

#include "platform/linux/UniqueFd.h"

namespace vorlane {

class DivertListeners {
public:
    // `strand`: where the source's own listener and the UDP sockets wait; `flowExecutors`: the
    // flow threads (empty: none).
    DivertListeners(asio::strand<asio::any_io_executor> strand, std::vector<asio::any_io_executor> flowExecutors,
                    std::uint32_t exemptMark);

    // Throws when a listener cannot be opened.
    void open();
    // Each is closed on the executor its loop waits on, never beside a wait starting on another
    // thread; the loops end with the close (each holds its own listener).
    void close();

    std::uint16_t tcpPort() const { return tcpPort_; }
    std::uint16_t udpPort() const { return udpPort_; }
    const std::vector<std::shared_ptr<asio::ip::tcp::acceptor>>& acceptors() const { return acceptors_; }
    const std::vector<std::shared_ptr<asio::ip::udp::socket>>& datagramSockets() const { return datagramSockets_; }

private:
    // The listener of the flow thread `index`, or the source's own without flow threads.
    void addAcceptor(asio::ip::tcp protocol, platform::UniqueFd fd, std::size_t index);
    void addDatagramSocket(asio::ip::udp protocol, platform::UniqueFd fd);

    const asio::strand<asio::any_io_executor> strand_;
    const std::vector<asio::any_io_executor> flowExecutors_;
    const std::uint32_t exemptMark_;
    std::uint16_t tcpPort_ = 0, udpPort_ = 0;
    std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> acceptors_;
    std::vector<std::shared_ptr<asio::ip::udp::socket>> datagramSockets_;
};

}  // namespace vorlane
