#pragma once
// One outbound flow of an app as a flow source hands it to the provider: a TCP connection or a
// UDP association, with what the source knows of its destination and of the app that opened it.
//
// Taken and handed back: the source offers each new flow to its FlowHandler (FlowSource.h),
// which answers at once. A flow that is taken belongs to the provider from then on: it either
// opens it and serves it, or closes it with an error without opening it. A flow that is handed
// back is never touched by the provider again; the source sends it on to its destination as
// though no provider were there.
//
// Completions: every operation that takes a completion calls it exactly once, and never from
// inside the call that started the operation (it is posted to the source's own threads). A flow
// whose completion would be dropped without a call (the source stopped) calls it with an error.
// At most one read and one write are outstanding at a time; open() completes before the first.
//
// Closing: closeRead ends the app-to-provider direction, closeWrite the provider-to-app one.
// Without an error a close is orderly (the app sees the end of the data after everything
// written before it); with an error the connection is torn down at once (the Linux source
// resets a TCP connection, and refuses the datagrams of a UDP flow closed so before it was
// opened: a DNS question with a refusal, anything else with an ICMP port-unreachable) and the
// app sees the error's text where it can. After both
// directions are closed the source forgets the flow; a pending read or write then ends with an
// error (a read may end with empty data instead). Closing is allowed before open(), and twice.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>

#include "engine/support/Bytes.h"
#include "engine/support/CallbackBridge.h"

namespace vorlane {

// A destination as a host and a port. The host is a name or an address text (IPv6 without
// brackets); the port is text as the source gives it, normally a decimal number ("443"), but a
// source may hand anything ("http", "70000"), and readers check it.
struct HostEndpoint {
    std::string hostname;
    std::string port;
    friend bool operator==(const HostEndpoint&, const HostEndpoint&) = default;
};

// What the source knows of the app that opened a flow.
struct FlowMetadata {
    // The app's signing identifier (on Linux the file name of the process's executable); empty
    // when the source could not tell.
    std::string sourceAppSigningIdentifier;
    // The process token (platform/ProcessTable.h: pid and start time); absent when unknown.
    std::optional<Bytes> sourceAppAuditToken;
    // The canonical path of the app's program, where the source learned it from the kernel's
    // record of the socket (the process may have exited since); else absent, and the token
    // names the process.
    std::optional<std::string> sourceAppPath;
    // The source could not tell whose flow this is: the app's socket was gone before it was
    // looked up (the app reset it, or exited). Such a flow may be a pinned app's.
    bool ownerUnknown = false;
    // The user whose process opened the flow (the one the kernel pinned it for, else the
    // socket's), whose rules decide it. A source that tells no users apart leaves root.
    std::uint32_t sourceAppUser = 0;
    friend bool operator==(const FlowMetadata&, const FlowMetadata&) = default;
};

class AppProxyFlow {
public:
    virtual ~AppProxyFlow() = default;

    virtual FlowMetadata metaData() const = 0;
    // The name the app asked for, when the source learned it (the Linux source does not).
    virtual std::optional<std::string> remoteHostname() const { return std::nullopt; }
    // Accepts the app's side of the flow; reads and writes follow its completion.
    virtual void open(FlowCall::Completion completion) = 0;
    // Where the source serves the flow, when that runs one piece of work at a time (a strand, or
    // a context of one thread): a session run there too reaches the flow and its socket without
    // a hop between threads. Empty when the source has no such place.
    virtual asio::any_io_executor executor() const { return {}; }
    // Null errors close normally (see the top of this file).
    virtual void closeRead(std::exception_ptr error) = 0;
    virtual void closeWrite(std::exception_ptr error) = 0;
};

class AppProxyTCPFlow : public AppProxyFlow {
public:
    // The destination the app connected to; absent when the source cannot name it as a host
    // and port.
    virtual std::optional<HostEndpoint> remoteEndpoint() const = 0;

    // The next bytes the app sent; empty bytes once the app has finished sending.
    virtual void read(FlowCall::ValueCompletion<Bytes> completion) = 0;
    // Sends the bytes to the app; completes once the source has taken all of them.
    virtual void write(Bytes data, FlowCall::Completion completion) = 0;

    // Hands the connected socket of the app's side over to the caller, for a relay that moves
    // bytes between two sockets inside the kernel. Only after open() completed and while no read
    // or write is outstanding; or instead of open(), by a flow whose app side is connected when it
    // is offered (the Linux source's). The caller then owns the descriptor: it half-closes it with
    // shutdown(), resets it (SO_LINGER 0) or closes it; the flow's reads and writes then fail
    // and its closes only tell the source that the flow is over (call both when done). -1 when
    // the source has no such socket (the test source) or the flow is closed; the flow is then
    // unchanged.
    virtual int releaseDescriptor() { return -1; }
    // The same hand-over as the socket object, for use on the flow's executor: a flow whose
    // socket belongs to that executor itself gives it still known to the executor's event loop,
    // so the caller waits on it without registering it again. Empty when the flow has no such
    // socket (releaseDescriptor() may still give its descriptor), or would give -1 there.
    virtual std::optional<asio::ip::tcp::socket> releaseSocket() { return std::nullopt; }
};

// One batch of datagrams and, at the same positions, the endpoints they were sent to (reads)
// or are sent from (writes). A source that cannot name an endpoint as a host gives none.
struct DatagramBatch {
    std::vector<Bytes> datagrams;
    std::vector<std::optional<HostEndpoint>> endpoints;
    friend bool operator==(const DatagramBatch&, const DatagramBatch&) = default;
};

class AppProxyUDPFlow : public AppProxyFlow {
public:
    // The next datagrams the app sent, each with its destination; an empty batch once the app
    // has finished (its socket closed, or the source's association ended).
    virtual void readDatagrams(FlowCall::ValueCompletion<DatagramBatch> completion) = 0;
    // Sends each datagram to the app as coming from its endpoint, in one call.
    virtual void writeDatagrams(DatagramBatch batch, FlowCall::Completion completion) = 0;
    // Sends one datagram of the app on to `destination` as a handed-back flow's would go, the
    // answers going straight back to the app; false where the source cannot (the datagram is
    // then the caller's). For a taken flow that leaves some of its datagrams to the system.
    virtual bool passOn(const Bytes& datagram, const HostEndpoint& destination) {
        (void)datagram;
        (void)destination;
        return false;
    }

    // Answers one batch of the app's datagrams, at once: the replies to send back to the app
    // (each from its endpoint, as writeDatagrams sends them), or an empty batch.
    using Receiver = std::function<DatagramBatch(DatagramBatch batch)>;
    // In place of open() and readDatagrams(), for a session that answers every datagram without
    // waiting for anything: opens the flow and hands `receive` the datagrams already there from
    // inside this call, then each later batch on the source's own thread as it comes in, one
    // call at a time, and an empty batch once the app has finished. The calls end with
    // closeRead(), which the receiver may call itself. The replies it returns are sent before
    // the next call; one that cannot be sent is lost, as on the network. False where the source
    // cannot serve a flow so (the flow is then unchanged: open and read it as usual).
    virtual bool openReceiving(Receiver receive) {
        (void)receive;
        return false;
    }
};

}  // namespace vorlane
