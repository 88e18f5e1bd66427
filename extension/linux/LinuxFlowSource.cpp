#include "extension/linux/LinuxFlowSource.h"

#include <netinet/in.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <variant>

#include "engine/model/ApplicationRule.h"
#include "extension/linux/DatagramHandBack.h"
#include "extension/linux/DivertedTCPFlow.h"
#include "extension/linux/DivertedUDPFlow.h"
#include "extension/linux/KernelSocketOwners.h"
#include "extension/linux/StreamHandBack.h"
#include "platform/linux/Divert.h"
#include "platform/linux/PinnedProcesses.h"
#include "platform/linux/RawDatagramSender.h"
#include "platform/linux/TransparentSockets.h"

namespace vorlane {
namespace {

constexpr std::size_t kLargestDatagram = 65535;
constexpr std::chrono::seconds kSweepInterval{5};
// After a failed accept (out of descriptors, most likely) the connections wait in the backlog
// this long, rather than the loop spinning on the same failure.
constexpr std::chrono::milliseconds kAcceptRest{100};
// An accept loop that failed unexpectedly starts again after this long, twice as long after
// each further failure in a row, up to the longest rest.
constexpr std::chrono::milliseconds kFirstRestart{10};
constexpr std::chrono::milliseconds kLongestRestart{5000};

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

platform::DivertProtocol divertProtocol(FlowProtocol protocol) {
    switch (protocol) {
        case FlowProtocol::tcp: return platform::DivertProtocol::tcp;
        case FlowProtocol::udp: return platform::DivertProtocol::udp;
        case FlowProtocol::any: break;
    }
    return platform::DivertProtocol::any;
}

// The divert's form of a rule; absent for inbound rules (only outbound flows are diverted).
std::optional<platform::DivertNetwork> divertNetwork(const NetworkRule& rule) {
    if (rule.direction == TrafficDirection::inbound) return std::nullopt;
    platform::DivertNetwork network;
    network.remoteAddress = rule.remoteHost;
    network.remotePrefix = rule.remoteHost ? rule.remotePrefix : 0;
    unsigned port = 0;
    const auto* end = rule.remotePort.data() + rule.remotePort.size();
    if (std::from_chars(rule.remotePort.data(), end, port).ptr != end || port > 65535)
        throw std::invalid_argument("not a port: " + rule.remotePort);
    network.remotePort = static_cast<std::uint16_t>(port);
    network.localAddress = rule.localHost;
    network.localPrefix = rule.localHost ? rule.localPrefix : 0;
    network.protocol = divertProtocol(rule.protocol);
    return network;
}

HostEndpoint hostEndpoint(const platform::SocketAddress& address) {
    return HostEndpoint{address.host(), std::to_string(address.port())};
}

platform::SocketAddress socketAddress(const asio::ip::tcp::endpoint& endpoint) {
    platform::SocketAddress address;
    std::memcpy(&address.storage, endpoint.data(), endpoint.size());
    address.length = static_cast<socklen_t>(endpoint.size());
    return address;
}

std::string keyOf(const platform::SocketAddress& address) { return address.host() + "|" + std::to_string(address.port()); }

}  // namespace

class LinuxFlowSource::Core : public std::enable_shared_from_this<Core> {
public:
    Core(asio::any_io_executor executor, LinuxFlowSourceOptions options, const platform::ProcessTable& processes)
        : executor_(executor),
          strand_(asio::make_strand(executor)),
          options_(options),
          pipes_(options.pipes ? options.pipes : std::make_shared<platform::PipePool>()),
          blocking_(options.blocking ? options.blocking : executor),
          processes_(processes),
          owners_(std::make_shared<KernelSocketOwners>(processes)),
          divert_({options.divertMark, options.routeTable, options.rulePriority}),
          handBack_(strand_, {options.exemptMark, options.udpIdleSeconds}, steadySeconds),
          raw_(std::make_shared<platform::RawDatagramSender>(options.exemptMark)),
          sweepTimer_(strand_) {}

    std::optional<std::string> start(const TunnelSettings& settings, std::weak_ptr<FlowHandler> handler) {
        platform::DivertPlan plan;
        try {
            std::vector<NetworkRule> included = settings.included;
            if (settings.claimedOnly) tellProcessesApart(included);
            if (pinned()) plan.tagMark = options_.tagMark;
            plan.included.reserve(included.size());
            for (const auto& rule : included)
                if (auto network = divertNetwork(rule)) plan.included.push_back(*network);
            for (const auto& rule : settings.excluded)
                if (auto network = divertNetwork(rule)) plan.excluded.push_back(*network);
            openListeners();
        } catch (const std::exception& error) {
            closeListeners();
            return std::string("cannot divert flows: ") + error.what();
        }
        plan.tcpPort = tcpPort_;
        plan.udpPort = udpPort_;
        plan.divertMark = options_.divertMark;
        plan.exemptMark = options_.exemptMark;
        handler_ = std::move(handler);
        stopped_ = false;
        if (auto error = divert_.install(plan)) {
            stopped_ = true;
            closeListeners();
            return "cannot divert flows: " + *error;
        }
        if (const auto& why = divert_.questionsByNameFailure())
            note("cannot tell DNS questions apart (" + *why + "): diverting every DNS question while names are claimed");
        auto self = shared_from_this();
        for (auto& acceptor : acceptors_)
            asio::co_spawn(acceptor->get_executor(), keepAccepting(self, acceptor), asio::detached);
        for (auto& socket : datagramSockets_) asio::co_spawn(strand_, receiveLoop(self, socket), asio::detached);
        asio::post(strand_, [self] { self->armSweep(); });
        return std::nullopt;
    }

    FlowSource::Unclaimed claim(const DivertClaims& claims) {
        const std::lock_guard guard(claiming_);
        const auto pinnedProcesses = pinned();
        if (stopped_ || !pinnedProcesses) return {};
        auto unclaimed = pinnedProcesses->pin(claims.bundles);
        std::vector<std::pair<std::string, std::uint64_t>> addresses;
        for (const auto& [address, seconds] : claims.addresses)
            if (platform::SocketAddress::make(address, 0)) addresses.emplace_back(address, seconds);
        if (auto error = divert_.claim(addresses, claims.names)) note("cannot divert the claimed addresses: " + *error);
        return unclaimed;
    }

    bool tellsProcessesApart() const { return pinned() != nullptr; }
    std::shared_ptr<SocketOwnerLookup> socketOwners() const { return owners_; }
    bool diverts() const { return !stopped_; }

    void stop() {
        if (stopped_.exchange(true)) return;
        {
            const std::lock_guard guard(claiming_);
            divert_.remove();
            owners_->useRecords(nullptr);
        }
        closeListeners();
        auto self = shared_from_this();
        asio::post(strand_, [self] {
            self->handBack_.clear();
            for (auto& [key, entry] : self->datagramFlows_)
                if (entry.flow) entry.flow->finish();
            self->datagramFlows_.clear();
            self->sweepTimer_.cancel();
        });
    }

private:
    void note(const std::string& text) const {
        if (options_.log) options_.log(text);
    }

    // Loads the kernel's programs that tag the sockets of pinned processes; where that cannot
    // be done, every flow is diverted instead (the settings' exceptions still hold).
    void tellProcessesApart(std::vector<NetworkRule>& included) {
        std::shared_ptr<platform::PinnedProcesses> loadedProcesses;
        std::string reason;
        if (options_.tellProcessesApart) {
            auto loaded = platform::PinnedProcesses::load(options_.tagMark, options_.exemptMark, processes_, options_.pinFolder);
            if (std::holds_alternative<std::string>(loaded) && !options_.pinFolder.empty()) {
                note("cannot keep pinned processes offline while the daemon is away (" + std::get<std::string>(loaded) +
                     ")");
                loaded = platform::PinnedProcesses::load(options_.tagMark, options_.exemptMark, processes_);
            }
            if (auto* found = std::get_if<std::unique_ptr<platform::PinnedProcesses>>(&loaded))
                loadedProcesses = std::move(*found);
            else
                reason = std::get<std::string>(loaded);
        }
        owners_->useRecords(loadedProcesses);
        if (loadedProcesses) return;
        if (options_.tellProcessesApart) {
            note("cannot tell pinned processes apart (" + reason +
                 "): diverting every flow, and finding owners among the processes");
        }
        included.assign(1, NetworkRule{});
    }

    // The app behind a socket as the owner lookup told it. A socket the kernel keeps no record
    // of, where it keeps records of every pinned process's sockets, is no app's of a rule. The
    // app of a socket that was gone when it was looked up (reset, or closed with its process),
    // or whose holder cannot be told, is unknown: it may have been a pinned app's, and the
    // provider never leaves such a flow to the system.
    static FlowMetadata metadataOf(const SocketOwnerLookup::Look& look) {
        FlowMetadata metadata;
        if (look.outcome == SocketOwnerLookup::Look::Outcome::unrecorded) return metadata;
        if (look.outcome != SocketOwnerLookup::Look::Outcome::owner) {
            metadata.ownerUnknown = true;
            return metadata;
        }
        return metadataOf(look.owner);
    }
    static FlowMetadata metadataOf(const std::optional<SocketOwner>& owner) {
        FlowMetadata metadata;
        metadata.ownerUnknown = !owner;
        if (!owner) return metadata;
        const auto token = platform::ProcessToken::encode(owner->process);
        metadata.sourceAppAuditToken = Bytes(token.begin(), token.end());
        metadata.sourceAppPath = owner->path;
        metadata.sourceAppSigningIdentifier = owner->program;
        return metadata;
    }

    // One app socket's datagrams: a flow the provider took, or handed back (no flow); or, while
    // the owner of a new app's socket is searched, what it sent meanwhile.
    struct DatagramEntry {
        std::shared_ptr<DivertedUDPFlow> flow;
        double lastActivity = 0;
        std::optional<std::vector<std::pair<Bytes, platform::SocketAddress>>> searching;
    };

    void openListeners() {
        // With flow threads, one TCP listener per thread and family, all on one port: the kernel
        // gives each new connection to one of them, and that thread serves it from its accept.
        const std::size_t listeners = std::max<std::size_t>(options_.flowExecutors.size(), 1);
        const bool shared = !options_.flowExecutors.empty();
        auto tcp4 = platform::openTransparentListener(AF_INET, SOCK_STREAM, 0, options_.exemptMark, shared);
        tcpPort_ = platform::SocketAddress::local(tcp4.get())->port();
        auto udp4 = platform::openTransparentListener(AF_INET, SOCK_DGRAM, 0, options_.exemptMark);
        udpPort_ = platform::SocketAddress::local(udp4.get())->port();
        addAcceptor(asio::ip::tcp::v4(), std::move(tcp4), 0);
        for (std::size_t i = 1; i < listeners; ++i)
            addAcceptor(asio::ip::tcp::v4(),
                        platform::openTransparentListener(AF_INET, SOCK_STREAM, tcpPort_, options_.exemptMark, shared), i);
        addDatagramSocket(asio::ip::udp::v4(), std::move(udp4));
        // IPv6 on the same ports, where the namespace has it.
        try {
            for (std::size_t i = 0; i < listeners; ++i)
                addAcceptor(asio::ip::tcp::v6(),
                            platform::openTransparentListener(AF_INET6, SOCK_STREAM, tcpPort_, options_.exemptMark, shared), i);
            addDatagramSocket(asio::ip::udp::v6(),
                              platform::openTransparentListener(AF_INET6, SOCK_DGRAM, udpPort_, options_.exemptMark));
        } catch (const std::system_error& error) {
            if (error.code().value() != EADDRNOTAVAIL && error.code().value() != EAFNOSUPPORT) throw;
        }
    }

    // The listener of the flow thread `index`, or the source's own without flow threads.
    void addAcceptor(asio::ip::tcp protocol, platform::UniqueFd fd, std::size_t index) {
        if (options_.flowExecutors.empty())
            acceptors_.push_back(std::make_shared<asio::ip::tcp::acceptor>(strand_, protocol, fd.release()));
        else
            acceptors_.push_back(
                std::make_shared<asio::ip::tcp::acceptor>(options_.flowExecutors[index], protocol, fd.release()));
    }
    void addDatagramSocket(asio::ip::udp protocol, platform::UniqueFd fd) {
        datagramSockets_.push_back(std::make_shared<asio::ip::udp::socket>(strand_, protocol, fd.release()));
    }

    // Each is closed on the executor its loop waits on, never beside a wait starting on another
    // thread; the loops end with the close (each holds its own listener).
    void closeListeners() {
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

    // On a flow thread, each connection is served there, inline from its accept on; the
    // source's own listener accepts onto the plain executor, for a strand of each flow's own.
    // An accept loop ends only with its listener: anything it throws is logged, and the loop
    // starts again after a rest that grows while the failures go on.
    static asio::awaitable<void> keepAccepting(std::shared_ptr<Core> self, std::shared_ptr<asio::ip::tcp::acceptor> acceptor) {
        auto rest = kFirstRestart;
        for (;;) {
            std::string failure;
            try {
                co_await acceptLoop(self, acceptor, rest);
                co_return;
            } catch (const std::exception& error) {
                failure = error.what();
            } catch (...) {
                failure = "an unknown error";
            }
            if (self->stopped_ || !acceptor->is_open()) co_return;
            self->note("accepting diverted connections failed (" + failure + "); again in " +
                       std::to_string(rest.count()) + " ms");
            asio::steady_timer wait(acceptor->get_executor(), rest);
            asio::error_code ignored;
            co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            if (self->stopped_ || !acceptor->is_open()) co_return;
            rest = std::min(rest * 2, kLongestRestart);
        }
    }

    // `rest` goes back to the first once a connection was offered.
    static asio::awaitable<void> acceptLoop(std::shared_ptr<Core> self, std::shared_ptr<asio::ip::tcp::acceptor> acceptor,
                                            std::chrono::milliseconds& rest) {
        const bool flowThread = !self->options_.flowExecutors.empty();
        const Place place{flowThread ? acceptor->get_executor() : self->executor_,
                          flowThread ? acceptor->get_executor() : asio::any_io_executor()};
        for (;;) {
            asio::error_code error;
            asio::ip::tcp::endpoint peer;  // the app's end, from the accept itself
            auto socket = co_await acceptor->async_accept(place.executor, peer,
                                                          asio::redirect_error(asio::use_awaitable, error));
            if (self->stopped_ || !acceptor->is_open()) co_return;
            if (error == asio::error::connection_aborted) continue;  // the app gave up first
            if (error) {
                asio::steady_timer pause(acceptor->get_executor(), kAcceptRest);
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
                continue;
            }
            self->offerStream(std::move(socket), peer, place);
            rest = kFirstRestart;
        }
    }

    // Where an accepted flow is served.
    struct Place {
        asio::any_io_executor executor;  // the accepted socket's
        asio::any_io_executor serial;    // the flow's; empty: a strand of the socket's executor
    };

    void offerStream(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer, const Place& place) {
        asio::error_code error;
        const auto local = socket.local_endpoint(error);
        if (error) return;
        const auto destination = socketAddress(local);
        // Someone who connected to the listener itself reaches nothing.
        if (destination.port() == tcpPort_ && local.address().is_loopback()) return;
        const auto app = socketAddress(peer);
        const auto look = owners_->look(SocketEnds::of(IPPROTO_TCP, app.get(), destination.get()));
        if (look.outcome != SocketOwnerLookup::Look::Outcome::search)
            return offerStream(std::move(socket), place, destination, metadataOf(look), handler_);
        // An app not seen before: its owner is searched among every process on the blocking
        // pool, so that the flows of other apps are not held behind the search.
        asio::post(blocking_, [self = shared_from_this(), socket = std::move(socket), place, destination,
                               inode = look.socket, handler = handler_]() mutable {
            auto metadata = metadataOf(self->owners_->search(inode, false));
            asio::post(place.executor, [self, socket = std::move(socket), place, destination,
                                        metadata = std::move(metadata), handler = std::move(handler)]() mutable {
                try {
                    self->offerStream(std::move(socket), place, destination, std::move(metadata), handler);
                } catch (const std::exception& failure) {
                    self->note(std::string("offering a diverted connection failed: ") + failure.what());
                }
            });
        });
    }

    // Any thread.
    void offerStream(asio::ip::tcp::socket socket, const Place& place, const platform::SocketAddress& destination,
                     FlowMetadata metadata, const std::weak_ptr<FlowHandler>& weakHandler) {
        auto flow = std::make_shared<DivertedTCPFlow>(std::move(socket), hostEndpoint(destination), std::move(metadata),
                                                      place.serial);
        const auto handler = weakHandler.lock();
        if (handler && handler->handleNewFlow(flow)) return;
        handStreamBack(flow->executor(), flow->takeSocket(), destination.unmapped(), options_.exemptMark, pipes_);
    }

    static asio::awaitable<void> receiveLoop(std::shared_ptr<Core> self, std::shared_ptr<asio::ip::udp::socket> socket) {
        std::vector<std::uint8_t> buffer(kLargestDatagram);
        for (;;) {
            asio::error_code error;
            co_await socket->async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, error));
            if (self->stopped_ || !socket->is_open()) co_return;
            if (error) continue;
            try {
                while (const auto datagram = platform::receiveDiverted(socket->native_handle(), buffer))
                    self->offerDatagram(*datagram, std::span<const std::uint8_t>(buffer.data(), datagram->size));
            } catch (const std::system_error&) {
                // An error queued by an earlier send: the next datagram still arrives.
            } catch (const std::exception& failure) {
                self->note(std::string("offering a diverted datagram failed: ") + failure.what());
            }
        }
    }

    void offerDatagram(const platform::DivertedDatagram& datagram, std::span<const std::uint8_t> payload) {
        const auto source = datagram.source.unmapped();
        const auto destination = datagram.originalDestination.unmapped();
        const std::string key = keyOf(source);
        const double now = steadySeconds();
        if (const auto found = datagramFlows_.find(key); found != datagramFlows_.end()) {
            found->second.lastActivity = now;
            if (found->second.searching)
                found->second.searching->emplace_back(Bytes(payload.begin(), payload.end()), destination);
            else if (found->second.flow)
                found->second.flow->deliver(Bytes(payload.begin(), payload.end()), destination);
            else
                handBack_.send(source, destination, payload);
            return;
        }
        std::vector<std::pair<Bytes, platform::SocketAddress>> sent;
        sent.emplace_back(Bytes(payload.begin(), payload.end()), destination);
        // A socket sends many datagrams, perhaps after its flow was forgotten as idle: the
        // kernel's record of it stays.
        const auto look = owners_->look(SocketEnds::of(IPPROTO_UDP, source.get(), destination.get()));
        if (look.outcome != SocketOwnerLookup::Look::Outcome::search)
            return offerDatagrams(source, key, metadataOf(look), std::move(sent), now);
        // An app not seen before: as for a stream, its owner is searched on the blocking pool;
        // what the socket sends meanwhile waits for the answer.
        datagramFlows_[key] = DatagramEntry{nullptr, now, std::move(sent)};
        asio::post(blocking_, [self = shared_from_this(), source, key, inode = look.socket] {
            auto metadata = metadataOf(self->owners_->search(inode, false));
            asio::post(self->strand_, [self, source, key, metadata = std::move(metadata)]() mutable {
                const auto found = self->datagramFlows_.find(key);
                if (self->stopped_ || found == self->datagramFlows_.end() || !found->second.searching) return;
                auto waiting = std::move(*found->second.searching);
                self->datagramFlows_.erase(found);
                self->offerDatagrams(source, key, std::move(metadata), std::move(waiting), steadySeconds());
            });
        });
    }

    // A new app socket's first datagrams (at least one) to the provider, or handed back.
    void offerDatagrams(const platform::SocketAddress& source, const std::string& key, FlowMetadata metadata,
                        std::vector<std::pair<Bytes, platform::SocketAddress>> sent, double now) {
        std::weak_ptr<Core> weak = weak_from_this();
        auto flow = std::make_shared<DivertedUDPFlow>(
            executor_, source, std::move(metadata), options_.exemptMark,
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
        const auto handler = handler_.lock();
        if (handler && handler->handleNewUDPFlow(flow, hostEndpoint(firstDestination))) {
            datagramFlows_[key] = DatagramEntry{flow, now, std::nullopt};
            return;
        }
        datagramFlows_[key] = DatagramEntry{nullptr, now, std::nullopt};
        for (const auto& [datagram, destination] : sent) handBack_.send(source, destination, datagram);
    }

    void forget(const std::string& key) {
        const auto found = datagramFlows_.find(key);
        if (found != datagramFlows_.end() && found->second.flow) datagramFlows_.erase(found);
    }

    // Ends the app sockets that sent nothing for the idle time: a taken flow reads the end of
    // the app's datagrams; a handed-back one is forgotten with its associations.
    void armSweep() {
        sweepTimer_.expires_after(kSweepInterval);
        sweepTimer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (error || self->stopped_) return;
            const double now = steadySeconds();
            std::erase_if(self->datagramFlows_, [&](auto& entry) {
                if (now - entry.second.lastActivity <= self->options_.udpIdleSeconds) return false;
                if (entry.second.flow) entry.second.flow->finish();
                return true;
            });
            self->armSweep();
        });
    }

    asio::any_io_executor executor_;
    asio::strand<asio::any_io_executor> strand_;
    const LinuxFlowSourceOptions options_;
    const std::shared_ptr<platform::PipePool> pipes_;
    const asio::any_io_executor blocking_;
    const platform::ProcessTable& processes_;
    // Who holds an app's socket; it holds the kernel programs that tell pinned processes apart
    // from a start to its stop.
    const std::shared_ptr<KernelSocketOwners> owners_;
    std::shared_ptr<platform::PinnedProcesses> pinned() const { return owners_->records(); }
    std::mutex claiming_;  // one claim at a time, never beside a stop
    platform::Divert divert_;
    std::weak_ptr<FlowHandler> handler_;
    std::atomic<bool> stopped_{true};
    std::uint16_t tcpPort_ = 0, udpPort_ = 0;
    std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> acceptors_;
    std::vector<std::shared_ptr<asio::ip::udp::socket>> datagramSockets_;
    std::map<std::string, DatagramEntry> datagramFlows_;  // strand only; by the app's endpoint
    DatagramHandBack handBack_;                           // strand only
    const std::shared_ptr<const platform::RawDatagramSender> raw_;
    asio::steady_timer sweepTimer_;
};

LinuxFlowSource::LinuxFlowSource(asio::any_io_executor executor, LinuxFlowSourceOptions options,
                                 const platform::ProcessTable& processes)
    : executor_(executor), core_(std::make_shared<Core>(executor, options, processes)) {}

LinuxFlowSource::~LinuxFlowSource() { core_->stop(); }

void LinuxFlowSource::start(const TunnelSettings& settings, std::weak_ptr<FlowHandler> handler, Ready ready) {
    auto error = core_->start(settings, std::move(handler));
    asio::post(executor_, [ready = std::move(ready), error = std::move(error)] { ready(error); });
}

void LinuxFlowSource::start(const TunnelSettings& settings, Ready ready) { start(settings, {}, std::move(ready)); }

void LinuxFlowSource::stop() { core_->stop(); }

FlowSource::Unclaimed LinuxFlowSource::claim(const DivertClaims& claims) { return core_->claim(claims); }

std::optional<std::string> removeLeftDivert(const LinuxFlowSourceOptions& options, bool liftGuard) {
    auto error = platform::Divert::removeLeftovers({options.divertMark, options.routeTable, options.rulePriority}, liftGuard);
    if (!error && liftGuard && !options.pinFolder.empty()) error = platform::PinnedProcesses::unpin(options.pinFolder);
    return error;
}

bool guardLeftInPlace(const LinuxFlowSourceOptions& options) {
    return platform::PinnedProcesses::pinnedIn(options.pinFolder) && platform::Divert::guardInPlace();
}

bool LinuxFlowSource::tellsProcessesApart() const { return core_->tellsProcessesApart(); }

bool LinuxFlowSource::diverts() const { return core_->diverts(); }

std::shared_ptr<SocketOwnerLookup> LinuxFlowSource::socketOwners() const { return core_->socketOwners(); }

}  // namespace vorlane
