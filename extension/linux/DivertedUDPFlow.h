#pragma once
// The datagrams of one UDP socket of an app, diverted to the source's listener, as the
// provider sees a UDP flow: what the app sent, each with its original destination, and replies
// sent to the app as coming from the endpoint the provider names. Completions are posted to
// the executor, never called inline. A flow the provider refuses (closes with an error without
// opening it) is refused to the app, as a TCP flow is reset: each datagram still waiting, and
// each that comes until the source forgets the flow, is answered at once (a DNS refusal to a
// question, an ICMP port-unreachable to anything else), so that the app fails now instead of
// waiting. A session that ends with an error after it opened the flow drops what is left.
// A session may instead take the datagrams as they come, on the source's thread
// (openReceiving); replies then go out before the next datagram is handed over.
//
// Replies go out as raw packets from the endpoint they name, where the source gives a raw
// sender; else, and where that fails, from a socket bound to that endpoint.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <asio/any_io_executor.hpp>

#include "extension/AppProxyFlow.h"
#include "platform/linux/RawDatagramSender.h"
#include "platform/linux/SocketAddress.h"
#include "platform/linux/UniqueFd.h"

namespace vorlane {

class DivertedUDPFlow final : public AppProxyUDPFlow, public std::enable_shared_from_this<DivertedUDPFlow> {
public:
    // At most this many datagrams are handed over per read.
    static constexpr std::size_t kBatchSize = 64;
    // Datagrams of the app beyond this many, waiting for a read, are dropped.
    static constexpr std::size_t kQueueLimit = 1024;

    // Sends a datagram of the app on to a destination as the source's hand-back does.
    using PassOn = std::function<void(const Bytes& datagram, const platform::SocketAddress& destination)>;

    // `forget` is called once, when both directions are closed.
    DivertedUDPFlow(asio::any_io_executor executor, platform::SocketAddress app, FlowMetadata metadata,
                    std::uint32_t exemptMark, std::function<void()> forget, PassOn passOn = {},
                    std::shared_ptr<const platform::RawDatagramSender> raw = nullptr);

    FlowMetadata metaData() const override { return metadata_; }
    void open(FlowCall::Completion completion) override;
    void readDatagrams(FlowCall::ValueCompletion<DatagramBatch> completion) override;
    void writeDatagrams(DatagramBatch batch, FlowCall::Completion completion) override;
    void closeRead(std::exception_ptr error) override;
    void closeWrite(std::exception_ptr error) override;
    bool passOn(const Bytes& datagram, const HostEndpoint& destination) override;
    bool openReceiving(Receiver receive) override;

    // From the source, one call at a time: one more datagram of the app, and the end of the
    // app's datagrams.
    void deliver(Bytes datagram, const platform::SocketAddress& destination);
    void finish();

    // The destination port whose datagrams are DNS questions.
    static constexpr std::uint16_t kDNSPort = 53;

private:
    // Tells the app at once that the datagram is not taken: a DNS question is answered with a
    // refusal from its server's address, anything else with an ICMP port-unreachable.
    void refuse(const Bytes& datagram, const platform::SocketAddress& destination);
    // Under lock_: the queued datagrams, at most one batch.
    DatagramBatch takeBatch();
    void post(std::function<void()> work);
    // Under lock_.
    int senderFor(const platform::SocketAddress& endpoint);
    // Sends each reply to the app from its endpoint; the first failure, or none.
    std::exception_ptr sendReplies(const DatagramBatch& replies);
    // Under handing_: hands one batch to the receiver and sends its replies, unless the flow was
    // closed for reading meanwhile.
    void hand(const std::shared_ptr<Receiver>& receiver, DatagramBatch batch);

    asio::any_io_executor executor_;
    const platform::SocketAddress app_;
    const FlowMetadata metadata_;
    const std::uint32_t exemptMark_;
    std::function<void()> forget_;
    const PassOn passOn_;
    const std::shared_ptr<const platform::RawDatagramSender> raw_;

    // Held while a batch is handed to the receiver, so that its calls come one at a time and in
    // order; taken before lock_.
    std::mutex handing_;
    std::mutex lock_;  // guards the fields below
    std::deque<std::pair<Bytes, HostEndpoint>> queue_;
    FlowCall::ValueCompletion<DatagramBatch> pendingRead_;
    bool finished_ = false, readClosed_ = false, writeClosed_ = false;
    bool opened_ = false;
    // Refused: what the app sends until the source forgets the flow is refused.
    bool refusing_ = false;
    std::map<std::string, platform::UniqueFd> senders_;  // by "host|port" of the reply's source
    std::shared_ptr<Receiver> receiver_;  // set by openReceiving, dropped by closeRead
};

}  // namespace vorlane
