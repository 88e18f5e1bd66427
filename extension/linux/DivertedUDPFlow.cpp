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
    const auto [stop, error] = std::from_chars(endpoint.port.data(), end, port);
    if (endpoint.port.empty() || error != std::errc() || stop != end || port > 65535) return std::nullopt;
    return platform::SocketAddress::make(endpoint.hostname, static_cast<std::uint16_t>(port));
}

}  // namespace

DivertedUDPFlow::DivertedUDPFlow(asio::any_io_executor executor, platform::SocketAddress app, FlowMetadata metadata,
                                 std::uint32_t exemptMark, std::function<void()> forget, PassOn passOn,
                                 std::shared_ptr<const platform::RawDatagramSender> raw)
    : executor_(std::move(executor)),
      app_(app),
      metadata_(std::move(metadata)),
      exemptMark_(exemptMark),
      forget_(std::move(forget)),
      passOn_(std::move(passOn)),
      raw_(std::move(raw)) {}

bool DivertedUDPFlow::passOn(const Bytes& datagram, const HostEndpoint& destination) {
    if (!passOn_) return false;
    const auto address = addressOf(destination);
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
            if (raw_ && raw_->send(destination, app_, *refusal)) return;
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
    const std::lock_guard handing(handing_);
    std::shared_ptr<Receiver> receiver;
    {
        std::lock_guard guard(lock_);
        if (!refusing_) {
            if (readClosed_ || finished_) return;
            if (!receiver_) {
                if (queue_.size() >= kQueueLimit) return;
                queue_.emplace_back(std::move(datagram), HostEndpoint{destination.host(), std::to_string(destination.port())});
                if (pendingRead_)
                    post([completion = std::exchange(pendingRead_, nullptr), batch = takeBatch()]() mutable {
                        completion(std::move(batch));
                    });
                return;
            }
            receiver = receiver_;
        }
    }
    if (!receiver) return refuse(datagram, destination);
    DatagramBatch batch;
    batch.datagrams.push_back(std::move(datagram));
    batch.endpoints.emplace_back(HostEndpoint{destination.host(), std::to_string(destination.port())});
    hand(receiver, std::move(batch));
}

void DivertedUDPFlow::finish() {
    const std::lock_guard handing(handing_);
    std::shared_ptr<Receiver> receiver;
    {
        std::lock_guard guard(lock_);
        finished_ = true;
        if (pendingRead_) post([completion = std::exchange(pendingRead_, nullptr)] { completion(DatagramBatch{}); });
        receiver = receiver_;
    }
    if (receiver) hand(receiver, DatagramBatch{});
}

bool DivertedUDPFlow::openReceiving(Receiver receive) {
    const std::lock_guard handing(handing_);
    auto receiver = std::make_shared<Receiver>(std::move(receive));
    std::vector<DatagramBatch> waiting;
    bool finished = false;
    {
        std::lock_guard guard(lock_);
        if (readClosed_ || pendingRead_) return false;
        opened_ = true;
        receiver_ = receiver;
        while (!queue_.empty()) waiting.push_back(takeBatch());
        finished = finished_;
    }
    for (auto& batch : waiting) hand(receiver, std::move(batch));
    if (finished) hand(receiver, DatagramBatch{});
    return true;
}

void DivertedUDPFlow::hand(const std::shared_ptr<Receiver>& receiver, DatagramBatch batch) {
    {
        std::lock_guard guard(lock_);
        if (receiver_ != receiver) return;  // closed for reading meanwhile
    }
    const DatagramBatch replies = (*receiver)(std::move(batch));
    // A reply that cannot go is lost, as on the network.
    if (!replies.datagrams.empty()) (void)sendReplies(replies);
}

int DivertedUDPFlow::senderFor(const platform::SocketAddress& endpoint) {
    const std::string key = endpoint.host() + "|" + std::to_string(endpoint.port());
    if (const auto found = senders_.find(key); found != senders_.end()) return found->second.get();
    platform::UniqueFd sender = platform::openSpoofingSender(endpoint, exemptMark_);
    return senders_.emplace(key, std::move(sender)).first->second.get();
}

std::exception_ptr DivertedUDPFlow::sendReplies(const DatagramBatch& replies) {
    for (std::size_t i = 0; i < replies.datagrams.size(); ++i) {
        const auto& endpoint = i < replies.endpoints.size() ? replies.endpoints[i] : std::nullopt;
        // A reply must come from somewhere the app can tell: without an address, dropped.
        const auto from = endpoint ? addressOf(*endpoint) : std::nullopt;
        if (!from || from->family() != app_.unmapped().family()) continue;
        const auto& data = replies.datagrams[i];
        // Closed for writing meanwhile (a session's receiver may see the flow ended while it
        // answers): nothing more goes to the app, whichever way it would go.
        std::lock_guard guard(lock_);
        if (writeClosed_) return closedUDPFlow();
        if (raw_ && raw_->send(*from, app_, data)) continue;
        try {
            ::sendto(senderFor(*from), data.data(), data.size(), MSG_DONTWAIT, app_.get(), app_.length);
        } catch (const std::system_error& error) {
            return std::make_exception_ptr(error);
        }
    }
    return nullptr;
}

void DivertedUDPFlow::writeDatagrams(DatagramBatch batch, FlowCall::Completion completion) {
    bool closed = false;
    {
        std::lock_guard guard(lock_);
        closed = writeClosed_;
    }
    std::exception_ptr outcome = closed ? closedUDPFlow() : sendReplies(batch);
    post([completion = std::move(completion), outcome] { completion(outcome); });
}

void DivertedUDPFlow::closeRead(std::exception_ptr error) {
    std::unique_lock guard(lock_);
    if (readClosed_) return;
    readClosed_ = true;
    refusing_ = error != nullptr && !opened_;
    receiver_.reset();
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
