#include "extension/linux/DivertedUDPFlow.h"

#include <sys/socket.h>

#include <asio/post.hpp>
#include <charconv>
#include <system_error>

#include "engine/traffic/DNSRefusal.h"
#include "platform/linux/PortUnreachable.h"
#include "platform/linux/TransparentSockets.h"

namespace vorlane {
namespace {

std::exception_ptr closedUDPFlow() {
    return std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::not_connected)));
}

std::optional<platform::SocketAddress> addressOf(const HostEndpoint& endpoint) {
    unsigned port = 0;
    const auto* end = endpoint.port.data() + endpoint.port.size();
    if (std::from_chars(endpoint.port.data(), end, port).ptr != end || port > 65535) return std::nullopt;
    return platform::SocketAddress::make(endpoint.hostname, static_cast<std::uint16_t>(port));
}

}  // namespace

DivertedUDPFlow::DivertedUDPFlow(asio::any_io_executor executor, platform::SocketAddress app, FlowMetadata metadata,
                                 std::uint32_t exemptMark, std::function<void()> forget, PassOn passOn)
    : executor_(std::move(executor)),
      app_(app),
      metadata_(std::move(metadata)),
      exemptMark_(exemptMark),
      forget_(std::move(forget)),
      passOn_(std::move(passOn)) {}

bool DivertedUDPFlow::passOn(const Bytes& datagram, const HostEndpoint& destination) {
    if (!passOn_) return false;
    unsigned port = 0;
    try {
        port = static_cast<unsigned>(std::stoul(destination.port));
    } catch (const std::exception&) {
        return false;
    }
    const auto address = port <= 65535 ? platform::SocketAddress::make(destination.hostname, static_cast<std::uint16_t>(port))
                                       : std::nullopt;
    if (!address) return false;
    passOn_(datagram, *address);
    return true;
}

void DivertedUDPFlow::post(std::function<void()> work) { asio::post(executor_, std::move(work)); }

void DivertedUDPFlow::open(FlowCall::Completion completion) {
    {
        std::lock_guard guard(lock_);
        opened_ = true;
    }
    post([completion = std::move(completion)] { completion(nullptr); });
}

DatagramBatch DivertedUDPFlow::takeBatch() {
    DatagramBatch batch;
    while (!queue_.empty() && batch.datagrams.size() < kBatchSize) {
        batch.datagrams.push_back(std::move(queue_.front().first));
        batch.endpoints.emplace_back(std::move(queue_.front().second));
        queue_.pop_front();
    }
    return batch;
}

void DivertedUDPFlow::readDatagrams(FlowCall::ValueCompletion<DatagramBatch> completion) {
    std::lock_guard guard(lock_);
    if (readClosed_) return post([completion = std::move(completion)] { completion(closedUDPFlow()); });
    if (!queue_.empty() || finished_) {
        // An empty batch tells the reader that the app has finished.
        return post([completion = std::move(completion), batch = takeBatch()]() mutable { completion(std::move(batch)); });
    }
    pendingRead_ = std::move(completion);
}

void DivertedUDPFlow::refuse(const Bytes& datagram, const platform::SocketAddress& destination) {
    if (destination.port() == kDNSPort) {
        if (const auto refusal = dnsRefusal(datagram)) {
            try {
                std::lock_guard guard(lock_);
                ::sendto(senderFor(destination), refusal->data(), refusal->size(), MSG_DONTWAIT, app_.get(), app_.length);
                return;
            } catch (const std::system_error&) {
                // no socket from the server's address: refused the other way
            }
        }
    }
    platform::sendPortUnreachable(app_, destination, datagram, exemptMark_);
}

void DivertedUDPFlow::deliver(Bytes datagram, const platform::SocketAddress& destination) {
    {
        std::lock_guard guard(lock_);
        if (!refusing_) {
            if (readClosed_ || finished_ || queue_.size() >= kQueueLimit) return;
            queue_.emplace_back(std::move(datagram), HostEndpoint{destination.host(), std::to_string(destination.port())});
            if (pendingRead_)
                post([completion = std::exchange(pendingRead_, nullptr), batch = takeBatch()]() mutable {
                    completion(std::move(batch));
                });
            return;
        }
    }
    refuse(datagram, destination);
}

void DivertedUDPFlow::finish() {
    std::lock_guard guard(lock_);
    finished_ = true;
    if (pendingRead_) post([completion = std::exchange(pendingRead_, nullptr)] { completion(DatagramBatch{}); });
}

int DivertedUDPFlow::senderFor(const platform::SocketAddress& endpoint) {
    const std::string key = endpoint.host() + "|" + std::to_string(endpoint.port());
    if (const auto found = senders_.find(key); found != senders_.end()) return found->second.get();
    platform::UniqueFd sender = platform::openSpoofingSender(endpoint, exemptMark_);
    return senders_.emplace(key, std::move(sender)).first->second.get();
}

void DivertedUDPFlow::writeDatagrams(DatagramBatch batch, FlowCall::Completion completion) {
    std::exception_ptr outcome;
    {
        std::lock_guard guard(lock_);
        if (writeClosed_) {
            outcome = closedUDPFlow();
        } else {
            for (std::size_t i = 0; i < batch.datagrams.size(); ++i) {
                const auto& endpoint = i < batch.endpoints.size() ? batch.endpoints[i] : std::nullopt;
                // A reply must come from somewhere the app can tell: without an address, dropped.
                const auto from = endpoint ? addressOf(*endpoint) : std::nullopt;
                if (!from || from->family() != app_.unmapped().family()) continue;
                try {
                    const auto& data = batch.datagrams[i];
                    ::sendto(senderFor(*from), data.data(), data.size(), MSG_DONTWAIT, app_.get(), app_.length);
                } catch (const std::system_error& error) {
                    outcome = std::make_exception_ptr(error);
                    break;
                }
            }
        }
    }
    post([completion = std::move(completion), outcome] { completion(outcome); });
}

void DivertedUDPFlow::closeRead(std::exception_ptr error) {
    std::unique_lock guard(lock_);
    if (readClosed_) return;
    readClosed_ = true;
    refusing_ = error != nullptr && !opened_;
    auto waiting = std::exchange(queue_, {});
    if (pendingRead_) post([completion = std::exchange(pendingRead_, nullptr)] { completion(closedUDPFlow()); });
    const bool forget = writeClosed_;
    guard.unlock();
    if (refusing_) {
        for (const auto& [datagram, endpoint] : waiting)
            if (const auto destination = addressOf(endpoint)) refuse(datagram, *destination);
    }
    if (forget && forget_) std::exchange(forget_, nullptr)();
}

void DivertedUDPFlow::closeWrite(std::exception_ptr) {
    std::unique_lock guard(lock_);
    if (writeClosed_) return;
    writeClosed_ = true;
    senders_.clear();
    if (!readClosed_) return;
    guard.unlock();
    if (forget_) std::exchange(forget_, nullptr)();
}

}  // namespace vorlane
