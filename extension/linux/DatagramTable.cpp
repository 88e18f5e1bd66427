#include "extension/linux/DatagramTable.h"

#include <asio/post.hpp>
#include <chrono>

namespace vorlane {
namespace {

constexpr std::chrono::seconds kSweepInterval{5};

double tableSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

HostEndpoint datagramEndpoint(const platform::SocketAddress& address) {
    return HostEndpoint{address.host(), std::to_string(address.port())};
}

}  // namespace

DatagramTable::DatagramTable(asio::strand<asio::any_io_executor> strand, asio::any_io_executor flows, Options options)
    : strand_(strand),
      flows_(std::move(flows)),
      options_(options),
      handBack_(strand_, {options.exemptMark, options.idleSeconds}, tableSeconds),
      raw_(std::make_shared<platform::RawDatagramSender>(options.exemptMark)),
      sweepTimer_(strand_) {}

bool DatagramTable::deliver(const std::string& key, const platform::SocketAddress& source,
                            const platform::SocketAddress& destination, std::span<const std::uint8_t> payload, double now) {
    const auto found = datagramFlows_.find(key);
    if (found == datagramFlows_.end()) return false;
    found->second.lastActivity = now;
    if (found->second.searching)
        found->second.searching->emplace_back(Bytes(payload.begin(), payload.end()), destination);
    else if (found->second.flow)
        found->second.flow->deliver(Bytes(payload.begin(), payload.end()), destination);
    else
        handBack_.send(source, destination, payload);
    return true;
}

void DatagramTable::awaitOwner(const std::string& key, Sent sent, double now) {
    datagramFlows_[key] = Entry{nullptr, now, std::move(sent)};
}

std::optional<DatagramTable::Sent> DatagramTable::ownerFound(const std::string& key) {
    const auto found = datagramFlows_.find(key);
    if (stopped_ || found == datagramFlows_.end() || !found->second.searching) return std::nullopt;
    auto waiting = std::move(*found->second.searching);
    datagramFlows_.erase(found);
    return waiting;
}

void DatagramTable::offer(const platform::SocketAddress& source, const std::string& key, FlowMetadata metadata, Sent sent,
                          double now, const std::weak_ptr<FlowHandler>& weakHandler) {
    std::weak_ptr<DatagramTable> weak = weak_from_this();
    auto flow = std::make_shared<DivertedUDPFlow>(
        flows_, source, std::move(metadata), options_.exemptMark,
        [weak, key] {
            if (const auto self = weak.lock()) asio::post(self->strand_, [self, key] { self->forget(key); });
        },
        [weak, source](const Bytes& datagram, const platform::SocketAddress& destination) {
            // As the app's own, from its address and port: the answer goes straight to the
            // app. Where that cannot be, through an association of the source's.
            const auto self = weak.lock();
            if (!self || self->stopped_ || self->raw_->send(source, destination, datagram)) return;
            asio::post(self->strand_, [self, source, destination, datagram] {
                if (!self->stopped_) self->handBack_.send(source, destination, datagram);
            });
        },
        raw_);
    const auto firstDestination = sent.front().second;
    for (const auto& [datagram, destination] : sent) flow->deliver(datagram, destination);
    const auto handler = weakHandler.lock();
    if (handler && handler->handleNewUDPFlow(flow, datagramEndpoint(firstDestination))) {
        datagramFlows_[key] = Entry{flow, now, std::nullopt};
        return;
    }
    datagramFlows_[key] = Entry{nullptr, now, std::nullopt};
    for (const auto& [datagram, destination] : sent) handBack_.send(source, destination, datagram);
}

void DatagramTable::forget(const std::string& key) {
    const auto found = datagramFlows_.find(key);
    if (found != datagramFlows_.end() && found->second.flow) datagramFlows_.erase(found);
}

void DatagramTable::startSweeping() { armSweep(); }

void DatagramTable::armSweep() {
    sweepTimer_.expires_after(kSweepInterval);
    sweepTimer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (error || self->stopped_) return;
        const double now = tableSeconds();
        std::erase_if(self->datagramFlows_, [&](auto& entry) {
            if (now - entry.second.lastActivity <= self->options_.idleSeconds) return false;
            if (entry.second.flow) entry.second.flow->finish();
            return true;
        });
        self->armSweep();
    });
}

void DatagramTable::clear() {
    handBack_.clear();
    for (auto& [key, entry] : datagramFlows_)
        if (entry.flow) entry.flow->finish();
    datagramFlows_.clear();
    sweepTimer_.cancel();
}

}  // namespace vorlane
