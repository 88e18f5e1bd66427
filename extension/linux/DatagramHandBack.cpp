#include "extension/linux/DatagramHandBack.h"

#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <vector>

#include "platform/linux/TransparentSockets.h"

namespace vorlane {
namespace {

constexpr std::size_t kLargestDatagram = 65535;

std::string keyOf(const platform::SocketAddress& source, const platform::SocketAddress& destination) {
    return source.host() + "|" + std::to_string(source.port()) + "|" + destination.host() + "|" +
           std::to_string(destination.port());
}

asio::ip::udp protocolOf(const platform::SocketAddress& address) {
    return address.family() == AF_INET6 ? asio::ip::udp::v6() : asio::ip::udp::v4();
}

}  // namespace

struct DatagramHandBack::Association {
    Association(asio::any_io_executor executor, const platform::SocketAddress& appEndpoint,
                const platform::SocketAddress& destination, std::uint32_t mark, double now)
        : app(appEndpoint), outbound(executor), replies(executor), lastActivity(now) {
        outbound.assign(protocolOf(destination), platform::openMarkedSocket(destination, SOCK_DGRAM, mark).release());
        if (::connect(outbound.native_handle(), destination.get(), destination.length) != 0)
            throw std::system_error(errno, std::system_category(), "connect");
        replies.assign(protocolOf(destination), platform::openSpoofingSender(destination, mark).release());
    }

    // Carries the destination's replies to the app until the association is closed.
    asio::awaitable<void> relayReplies(std::shared_ptr<Association> self, Now now) {
        std::vector<std::uint8_t> buffer(kLargestDatagram);
        for (;;) {
            asio::error_code error;
            const std::size_t size = co_await outbound.async_receive(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
            if (error == asio::error::operation_aborted || !outbound.is_open()) co_return;
            if (error) continue;  // an ICMP error of an earlier datagram: keep listening
            lastActivity = now();
            ::sendto(replies.native_handle(), buffer.data(), size, MSG_DONTWAIT, app.get(), app.length);
        }
        (void)self;
    }

    void close() {
        asio::error_code ignored;
        outbound.close(ignored);
        replies.close(ignored);
    }

    platform::SocketAddress app;
    asio::ip::udp::socket outbound;
    asio::ip::udp::socket replies;
    double lastActivity;
};

DatagramHandBack::DatagramHandBack(asio::any_io_executor executor, Options options, Now now)
    : executor_(std::move(executor)), options_(options), now_(std::move(now)), sweepTimer_(executor_) {}

DatagramHandBack::~DatagramHandBack() { clear(); }

void DatagramHandBack::send(const platform::SocketAddress& source, const platform::SocketAddress& destination,
                            std::span<const std::uint8_t> payload) {
    const std::string key = keyOf(source, destination);
    auto found = associations_.find(key);
    if (found == associations_.end()) {
        std::shared_ptr<Association> association;
        try {
            association = std::make_shared<Association>(executor_, source, destination, options_.exemptMark, now_());
        } catch (const std::system_error&) {
            return;
        }
        found = associations_.emplace(key, association).first;
        asio::co_spawn(executor_, association->relayReplies(association, now_), asio::detached);
        if (associations_.size() == 1) armSweep();
    }
    found->second->lastActivity = now_();
    ::send(found->second->outbound.native_handle(), payload.data(), payload.size(), MSG_DONTWAIT);
}

void DatagramHandBack::sweep() {
    const double now = now_();
    std::erase_if(associations_, [&](auto& entry) {
        if (now - entry.second->lastActivity <= options_.idleSeconds) return false;
        entry.second->close();
        return true;
    });
}

void DatagramHandBack::clear() {
    for (auto& [key, association] : associations_) association->close();
    associations_.clear();
    sweepTimer_.cancel();
}

void DatagramHandBack::armSweep() {
    if (options_.sweepInterval.count() == 0) return;
    sweepTimer_.expires_after(options_.sweepInterval);
    sweepTimer_.async_wait([this](const asio::error_code& error) {
        if (error) return;
        sweep();
        if (!associations_.empty()) armSweep();
    });
}

}  // namespace vorlane
