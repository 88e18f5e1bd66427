#include "extension/linux/DivertListeners.h"

#include <netinet/in.h>

#include <asio/post.hpp>
#include <system_error>

#include "platform/linux/SocketAddress.h"
#include "platform/linux/TransparentSockets.h"

namespace vorlane {

DivertListeners::DivertListeners(asio::strand<asio::any_io_executor> strand, std::vector<asio::any_io_executor> flowExecutors,
                                 std::uint32_t exemptMark)
    : strand_(std::move(strand)), flowExecutors_(std::move(flowExecutors)), exemptMark_(exemptMark) {}

void DivertListeners::open() {
    // With flow threads, one TCP listener per thread and family, all on one port: the kernel
    // gives each new connection to one of them, and that thread serves it from its accept.
    const std::size_t listeners = std::max<std::size_t>(flowExecutors_.size(), 1);
    const bool shared = !flowExecutors_.empty();
    auto tcp4 = platform::openTransparentListener(AF_INET, SOCK_STREAM, 0, exemptMark_, shared);
    tcpPort_ = platform::SocketAddress::local(tcp4.get())->port();
    auto udp4 = platform::openTransparentListener(AF_INET, SOCK_DGRAM, 0, exemptMark_);
    udpPort_ = platform::SocketAddress::local(udp4.get())->port();
    addAcceptor(asio::ip::tcp::v4(), std::move(tcp4), 0);
    for (std::size_t i = 1; i < listeners; ++i)
        addAcceptor(asio::ip::tcp::v4(), platform::openTransparentListener(AF_INET, SOCK_STREAM, tcpPort_, exemptMark_, shared),
                    i);
    addDatagramSocket(asio::ip::udp::v4(), std::move(udp4));
    // IPv6 on the same ports, where the namespace has it.
    try {
        for (std::size_t i = 0; i < listeners; ++i)
            addAcceptor(asio::ip::tcp::v6(),
                        platform::openTransparentListener(AF_INET6, SOCK_STREAM, tcpPort_, exemptMark_, shared), i);
        addDatagramSocket(asio::ip::udp::v6(), platform::openTransparentListener(AF_INET6, SOCK_DGRAM, udpPort_, exemptMark_));
    } catch (const std::system_error& error) {
        if (error.code().value() != EADDRNOTAVAIL && error.code().value() != EAFNOSUPPORT) throw;
    }
}

void DivertListeners::addAcceptor(asio::ip::tcp protocol, platform::UniqueFd fd, std::size_t index) {
    if (flowExecutors_.empty())
        acceptors_.push_back(std::make_shared<asio::ip::tcp::acceptor>(strand_, protocol, fd.release()));
    else
        acceptors_.push_back(std::make_shared<asio::ip::tcp::acceptor>(flowExecutors_[index], protocol, fd.release()));
}

void DivertListeners::addDatagramSocket(asio::ip::udp protocol, platform::UniqueFd fd) {
    datagramSockets_.push_back(std::make_shared<asio::ip::udp::socket>(strand_, protocol, fd.release()));
}

void DivertListeners::close() {
    for (auto& acceptor : acceptors_)
        asio::post(acceptor->get_executor(), [acceptor] {
            asio::error_code ignored;
            acceptor->close(ignored);
        });
    for (auto& socket : datagramSockets_)
        asio::post(socket->get_executor(), [socket] {
            asio::error_code ignored;
            socket->close(ignored);
        });
    acceptors_.clear();
    datagramSockets_.clear();
}

}  // namespace vorlane
