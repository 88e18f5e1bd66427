#include "extension/DNSRelay.h"

#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "extension/FlowCalls.h"

namespace vorlane {

DNSRelay::DNSRelay(std::shared_ptr<AppProxyFlow> flow, ProxyDNS& dns, std::function<void()> finished,
                   std::function<double()> uptime, Claims claims, std::optional<ProxyDNS::Asker> asker)
    : flow_(std::move(flow)),
      dns_(dns),
      finished_(std::move(finished)),
      uptime_(std::move(uptime)),
      claims_(std::move(claims)),
      asker_(std::move(asker)),
      lastActivity_(uptime_()) {}

void DNSRelay::start(asio::any_io_executor executor) {
    // Every answer is made at once, so where the source can, each question is answered on the
    // thread that took it in, without a turn of any loop.
    if (auto udp = std::dynamic_pointer_cast<AppProxyUDPFlow>(flow_)) {
        auto receive = [self = shared_from_this(), flow = udp.get()](DatagramBatch batch) {
            return self->receive(*flow, std::move(batch));
        };
        if (udp->openReceiving(std::move(receive))) return;
    }
    auto body = [self = shared_from_this()]() -> asio::awaitable<void> { co_await self->serve(); };
    asio::co_spawn(executor, std::move(body), asio::detached);
}

asio::awaitable<void> DNSRelay::serve() {
    std::exception_ptr failure;
    try {
        co_await FlowCalls::open(flow_);
        if (auto udp = std::dynamic_pointer_cast<AppProxyUDPFlow>(flow_))
            co_await datagramLoop(std::move(udp));
        else if (auto tcp = std::dynamic_pointer_cast<AppProxyTCPFlow>(flow_))
            co_await streamLoop(std::move(tcp));
    } catch (...) {
        failure = std::current_exception();
    }
    closeWith(failure);
}

asio::awaitable<void> DNSRelay::datagramLoop(std::shared_ptr<AppProxyUDPFlow> flow) {
    for (;;) {
        DatagramBatch batch = co_await FlowCalls::readDatagrams(flow);
        if (batch.datagrams.empty()) co_return;
        touch();
        DatagramBatch answers = answerBatch(*flow, batch);
        if (!answers.datagrams.empty()) co_await FlowCalls::writeDatagrams(flow, std::move(answers));
    }
}

DatagramBatch DNSRelay::receive(AppProxyUDPFlow& flow, DatagramBatch batch) {
    if (batch.datagrams.empty()) {
        closeWith(nullptr);
        return {};
    }
    try {
        touch();
        return answerBatch(flow, batch);
    } catch (...) {
        closeWith(std::current_exception());
        return {};
    }
}

DatagramBatch DNSRelay::answerBatch(AppProxyUDPFlow& flow, const DatagramBatch& batch) {
    if (batch.datagrams.size() > kMaximumBatch || batch.datagrams.size() != batch.endpoints.size())
        throw RuleError("invalid DNS packet");
    DatagramBatch answers;
    for (std::size_t i = 0; i < batch.datagrams.size(); ++i) {
        const auto& endpoint = batch.endpoints[i];
        if (!endpoint || endpoint->port != kDNSPort)
            throw std::system_error(std::make_error_code(std::errc::protocol_not_supported));
        if (claims_) {
            // A question no rule decides (or none this relay can read) goes on to its server.
            const auto name = ProxyDNS::questionName(batch.datagrams[i]);
            if (!name || !claims_(*name)) {
                if (!flow.passOn(batch.datagrams[i], *endpoint)) throw RuleError("invalid DNS request");
                continue;
            }
        }
        auto answer = dns_.answer(batch.datagrams[i], asker_);
        if (!answer) throw RuleError("invalid DNS request");
        answers.datagrams.push_back(std::move(*answer));
        // Each answer goes back as coming from the endpoint its query was sent to.
        answers.endpoints.push_back(endpoint);
    }
    return answers;
}

asio::awaitable<void> DNSRelay::streamLoop(std::shared_ptr<AppProxyTCPFlow> flow) {
    Bytes buffer;
    for (;;) {
        Bytes data = co_await FlowCalls::read(flow);
        if (data.empty()) co_return;
        touch();
        buffer.insert(buffer.end(), data.begin(), data.end());
        if (buffer.size() > kMaximumBuffer) throw RuleError("DNS request too large");
        // Every whole message in the buffer is answered in order, each with its own write; the
        // length is judged as soon as its two bytes are there.
        std::size_t used = 0;
        while (buffer.size() - used >= kLengthPrefix) {
            const std::size_t length = (std::size_t{buffer[used]} << 8) | buffer[used + 1];
            if (length == 0 || length > kMaximumMessage) throw RuleError("invalid DNS request length");
            if (buffer.size() - used < length + kLengthPrefix) break;
            const auto request = std::span<const std::uint8_t>(buffer).subspan(used + kLengthPrefix, length);
            auto answer = dns_.answer(request, asker_);
            if (!answer) throw RuleError("invalid DNS request");
            used += length + kLengthPrefix;
            Bytes framed;
            framed.reserve(answer->size() + kLengthPrefix);
            framed.push_back(static_cast<std::uint8_t>(answer->size() >> 8));
            framed.push_back(static_cast<std::uint8_t>(answer->size() & 0xFF));
            framed.insert(framed.end(), answer->begin(), answer->end());
            co_await FlowCalls::write(flow, std::move(framed));
        }
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
    }
}

void DNSRelay::touch() {
    const double now = uptime_();
    const std::lock_guard guard(lock_);
    if (closed_) throw RuleError("DNS connection closed");
    lastActivity_ = now;
}

void DNSRelay::close(const std::optional<RuleError>& error) { closeWith(FlowCalls::asError(error)); }

void DNSRelay::closeWith(std::exception_ptr error) {
    {
        const std::lock_guard guard(lock_);
        if (closed_) return;
        closed_ = true;
    }
    FlowCalls::closeBoth(*flow_, error);
    if (finished_) finished_();
}

bool DNSRelay::isIdle(double now) const {
    const std::lock_guard guard(lock_);
    return !closed_ && now - lastActivity_ >= kIdleAfter;
}

}  // namespace vorlane
