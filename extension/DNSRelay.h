#pragma once
// Answers an app's DNS queries from the placeholder DNS, never asking a server: datagrams on a
// UDP flow (at most 64 a batch, each to port 53), or messages behind a 2-byte big-endian length
// on a TCP flow. Any fault closes the whole flow with its error.
//
// Given the names it answers (`claims`), a relay on a UDP flow answers only those and passes
// every other question on to the server the app asked, as the system would have (the answer
// goes straight back to the app), so that a name no rule decides resolves as usual and a name
// a rule decides never reaches that server. A question it cannot read as the kernel's look at
// questions does (a compressed name among them) goes on unread, as the kernel lets it go.
#include <functional>
#include <memory>
#include <mutex>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "engine/traffic/ProxyDNS.h"
#include "extension/AppProxyFlow.h"
#include "extension/ProxyFlowSession.h"

namespace vorlane {

class DNSRelay final : public ProxyFlowSession, public std::enable_shared_from_this<DNSRelay> {
public:
    // Seconds without a read after which the relay is idle.
    static constexpr double kIdleAfter = 30.0;
    static constexpr std::size_t kMaximumBatch = 64;
    static constexpr std::size_t kMaximumMessage = 4096;
    static constexpr std::size_t kMaximumBuffer = 0x20000;
    static constexpr std::size_t kLengthPrefix = 2;
    static constexpr const char* kDNSPort = "53";

    // `uptime` gives seconds of the monotonic clock, the one isIdle() is asked with.
    // Whether a name gets a placeholder answer.
    using Claims = std::function<bool(const std::string& name)>;

    // `asker`: the user whose lookups the relay answers, and the app route of theirs (the
    // placeholder table keeps them with each address it gives out).
    DNSRelay(std::shared_ptr<AppProxyFlow> flow, ProxyDNS& dns, std::function<void()> finished,
             std::function<double()> uptime, Claims claims = {}, std::optional<ProxyDNS::Asker> asker = std::nullopt);

    // Serves the flow on `executor` (a UDP flow whose source hands each datagram over as it comes:
    // on the source's thread) until the app is done or a fault; returns at once.
    void start(asio::any_io_executor executor);

    void close(const std::optional<RuleError>& error) override;
    bool isIdle(double now) const override;

private:
    asio::awaitable<void> serve();
    asio::awaitable<void> datagramLoop(std::shared_ptr<AppProxyUDPFlow> flow);
    // A batch handed over by a flow that answers at once (AppProxyUDPFlow::openReceiving).
    DatagramBatch receive(AppProxyUDPFlow& flow, DatagramBatch batch);
    // The answers to a batch of questions, the others passed on; throws on a fault.
    DatagramBatch answerBatch(AppProxyUDPFlow& flow, const DatagramBatch& batch);
    asio::awaitable<void> streamLoop(std::shared_ptr<AppProxyTCPFlow> flow);
    // Marks activity; throws "DNS connection closed" once the relay is closed.
    void touch();
    void closeWith(std::exception_ptr error);

    const std::shared_ptr<AppProxyFlow> flow_;
    ProxyDNS& dns_;
    const std::function<void()> finished_;
    const std::function<double()> uptime_;
    const Claims claims_;
    const std::optional<ProxyDNS::Asker> asker_;
    mutable std::mutex lock_;
    bool closed_ = false;
    double lastActivity_;
};

}  // namespace vorlane
