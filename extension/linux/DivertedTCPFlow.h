#pragma once
// A TCP connection of an app, diverted to the source's listener, as the provider sees a flow:
// its original destination, the app that opened it, and reads, writes and closes on the
// accepted socket. Every operation runs on the flow's own serial executor (a strand of the
// socket's, or the one thread of the socket's context), so completions are never called
// inline; an error close resets the connection, and so does the end of the daemon's process (the
// socket is set to reset on close until the flow ends in order).
#include <memory>
#include <mutex>

#include <asio/ip/tcp.hpp>

#include "extension/AppProxyFlow.h"

namespace vorlane {

class DivertedTCPFlow final : public AppProxyTCPFlow, public std::enable_shared_from_this<DivertedTCPFlow> {
public:
    static constexpr std::size_t kReadSize = 65536;

    // `serial`: an executor of the socket's context that runs one piece of work at a time
    // (empty: a strand of the socket's executor).
    DivertedTCPFlow(asio::ip::tcp::socket socket, HostEndpoint destination, FlowMetadata metadata,
                    asio::any_io_executor serial = {});

    FlowMetadata metaData() const override { return metadata_; }
    asio::any_io_executor executor() const override { return serial_; }
    std::optional<HostEndpoint> remoteEndpoint() const override { return destination_; }
    void open(FlowCall::Completion completion) override;
    void read(FlowCall::ValueCompletion<Bytes> completion) override;
    void write(Bytes data, FlowCall::Completion completion) override;
    void closeRead(std::exception_ptr error) override;
    void closeWrite(std::exception_ptr error) override;
    int releaseDescriptor() override;
    std::optional<asio::ip::tcp::socket> releaseSocket() override;

    // For a flow handed back (never touched by the provider): the accepted socket itself, which
    // a close then ends in order.
    asio::ip::tcp::socket takeSocket();

private:
    void closeDirection(bool read, std::exception_ptr error);
    void awaitBytes(FlowCall::ValueCompletion<Bytes> completion);
    // Counts a read or write that starts (false when that direction or the flow is closed)
    // and one that ended.
    bool begin(const bool& directionClosed);
    void end();

    const asio::any_io_executor serial_;
    asio::ip::tcp::socket socket_;  // serial executor only
    const HostEndpoint destination_;
    const FlowMetadata metadata_;
    std::mutex lock_;  // guards the four fields below and the socket's release
    bool readClosed_ = false, writeClosed_ = false;
    bool released_ = false;  // the socket was handed over: the executor has nothing more to do
    int outstanding_ = 0;  // reads and writes under way
};

}  // namespace vorlane
