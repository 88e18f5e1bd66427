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
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <variant>

#include "engine/model/ApplicationRule.h"
#include "extension/linux/DatagramTable.h"
#include "extension/linux/DivertClaim.h"
#include "extension/linux/DivertedTCPFlow.h"
#include "extension/linux/DivertListeners.h"
#include "extension/linux/HeldConnections.h"
#include "extension/linux/KernelSocketOwners.h"
#include "extension/linux/LocalProxies.h"
#include "extension/linux/StreamHandBack.h"
#include "platform/linux/TransparentSockets.h"
#include "platform/linux/divert/BpfFileSystem.h"
#include "platform/linux/divert/Divert.h"
#include "platform/linux/divert/GuardHold.h"
#include "platform/linux/divert/PinnedProcesses.h"
#include "platform/linux/divert/WaitingConnections.h"

namespace vorlane {
namespace {

constexpr std::size_t kLargestDatagram = 65535;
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

// The bundles the kernel programs pin, each for the processes of the user whose rule it is.
std::vector<platform::PinnedBundle> pinnedBundles(const std::vector<ClaimedBundle>& claimed) {
    std::vector<platform::PinnedBundle> bundles;
    bundles.reserve(claimed.size());
    for (const auto& bundle : claimed) bundles.push_back({bundle.path, bundle.user});
    return bundles;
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
          localProxies_(std::make_shared<LocalProxies>(processes, *owners_)),
          divert_({options.divertMark, options.routeTable, options.rulePriority}),
          listeners_(strand_, options.flowExecutors, options.exemptMark),
          datagrams_(std::make_shared<DatagramTable>(strand_, executor, DatagramTable::Options{options.exemptMark, options.udpIdleSeconds})) {}

    std::optional<std::string> start(const TunnelSettings& settings, std::weak_ptr<FlowHandler> handler) {
        // Another daemon's divert (one that predates the namespace's claim) is left whole: its
        // pinned programs too, which loading ours would take over.
        if (auto owned = platform::Divert::ownedElsewhere()) return "cannot divert flows: " + *owned;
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
            listeners_.open();
        } catch (const std::exception& error) {
            listeners_.close();
            return std::string("cannot divert flows: ") + error.what();
        }
        plan.tcpPort = listeners_.tcpPort();
        plan.udpPort = listeners_.udpPort();
        plan.divertMark = options_.divertMark;
        plan.exemptMark = options_.exemptMark;
        handler_ = std::move(handler);
        stopped_ = false;
        datagrams_->setStopped(false);
        // A start with the guard ends, at its first claim, the connections the guard held.
        {
            const std::lock_guard guard(claiming_);
            heldNetworks_ = plan.included;
            releaseHeld_ = plan.tagMark.has_value();
        }
        if (auto error = divert_.install(plan)) {
            {
                const std::lock_guard guard(claiming_);
                releaseHeld_ = false;
            }
            stopped_ = true;
            datagrams_->setStopped(true);
            listeners_.close();
            return "cannot divert flows: " + *error;
        }
        if (const auto& why = divert_.questionsByNameFailure())
            note("cannot tell DNS questions apart (" + *why + "): diverting every DNS question while names are claimed");
        auto self = shared_from_this();
        for (const auto& acceptor : listeners_.acceptors())
            asio::co_spawn(acceptor->get_executor(), keepAccepting(self, acceptor), asio::detached);
        for (const auto& socket : listeners_.datagramSockets())
            asio::co_spawn(strand_, receiveLoop(self, socket), asio::detached);
        asio::post(strand_, [datagrams = datagrams_] { datagrams->startSweeping(); });
        return std::nullopt;
    }

    FlowSource::Unclaimed claim(const DivertClaims& claims) {
        const std::lock_guard guard(claiming_);
        localProxies_->serve(claims.localProxies);
        const auto pinnedProcesses = pinned();
        if (stopped_ || !pinnedProcesses) return {};
        auto unclaimed = pinnedProcesses->pin(pinnedBundles(claims.bundles));
        std::vector<platform::ClaimedAddress> addresses;
        for (const auto& claimed : claims.addresses)
            if (platform::SocketAddress::make(claimed.address, 0))
                addresses.push_back({claimed.address, claimed.user, claimed.seconds});
        std::vector<platform::QuestionFilter::ClaimedName> names;
        for (const auto& claimed : claims.names) names.push_back({claimed.name, claimed.user});
        if (auto error = divert_.claim(addresses, names)) note("cannot divert the claimed addresses: " + *error);
        namesClaimed_ = !claims.names.empty();
        if (std::exchange(releaseHeld_, false)) releaseHeldConnections(claims.addresses);
        return unclaimed;
    }

    bool tellsProcessesApart() const { return pinned() != nullptr; }

    PinningReport pinning() const {
        PinningReport report;
        const auto pinnedProcesses = pinned();
        if (pinnedProcesses) {
            const auto failures = pinnedProcesses->failures();
            report.processesNotEntered = static_cast<std::int64_t>(failures.processesNotEntered);
            report.socketsNotRecorded = static_cast<std::int64_t>(failures.socketsNotRecorded);
            report.interpretersHeld = pinnedProcesses->opensUnfollowed();
        }
        const std::lock_guard guard(errorsLock_);
        using Guard = PinningReport::Guard;
        if (!pinnedProcesses) {
            report.guard = Guard::unavailable;
            report.detail = "cannot tell pinned processes apart (" + tellFailure_ + ")";
        } else if (options_.pinFolder.empty()) {
            report.guard = Guard::unavailable;
            report.detail = "the kernel programs are not pinned (no folder for them)";
        } else if (pinFailure_) {
            report.detail = *pinFailure_;
            report.guard = pinFailure_->starts_with(platform::PinnedProcesses::kNoFileSystem)   ? Guard::noFileSystem
                           : pinFailure_->starts_with(platform::PinnedProcesses::kFolderRefused) ? Guard::folderRefused
                                                                                                 : Guard::unavailable;
        } else if (namesClaimed_ && !divert_.holdsQuestions()) {
            report.guard = Guard::appsOnly;
            const auto& why = divert_.questionsByNameFailure();
            report.detail = why ? "cannot tell DNS questions apart (" + *why + ")"
                                : std::string("the guard could not take the DNS questions of claimed names");
        }
        return report;
    }

    std::vector<std::string> pinningErrors() const {
        std::vector<std::string> errors;
        const auto pinnedProcesses = pinned();
        const auto failures = pinnedProcesses ? pinnedProcesses->failures() : platform::PinnedProcesses::Failures{};
        std::vector<std::string> news;
        {
            const std::lock_guard guard(errorsLock_);
            if (pinFailure_)
                errors.push_back("cannot keep pinned apps offline while the daemon is away (" + *pinFailure_ + ")");
            if (pinnedProcesses && namesClaimed_ && !divert_.holdsQuestions())
                errors.push_back("cannot keep other apps from looking up proxied or blocked sites while the daemon is "
                                 "away (the kernel cannot tell DNS questions apart)");
            // Counted since the programs were first pinned: each count is logged as it grows.
            if (failures.processesNotEntered != 0) {
                errors.push_back("the kernel could not note " + std::to_string(failures.processesNotEntered) +
                                 " pinned processes (its table was full): the daemon placed their users' connections "
                                 "by what it could tell of the processes");
                if (failures.processesNotEntered > reported_.processesNotEntered) news.push_back(errors.back());
            }
            if (failures.socketsNotRecorded != 0) {
                errors.push_back("the kernel could not record the owner of " +
                                 std::to_string(failures.socketsNotRecorded) + " sockets of pinned processes");
                if (failures.socketsNotRecorded > reported_.socketsNotRecorded) news.push_back(errors.back());
            }
            if (failures.eventsNotSent != 0) {
                errors.push_back("the kernel could not tell the daemon of " + std::to_string(failures.eventsNotSent) +
                                 " programs started through an interpreter (its queue was full): they waited for the "
                                 "daemon's next look");
                if (failures.eventsNotSent > reported_.eventsNotSent) news.push_back(errors.back());
            }
            reported_ = failures;
        }
        for (const auto& text : news) note(text);
        return errors;
    }
    std::shared_ptr<SocketOwnerLookup> socketOwners() const { return owners_; }
    bool diverts() const { return !stopped_; }

    std::vector<std::string> divertMissing() const {
        if (stopped_) return {};
        return divert_.missing();
    }

    DivertRepair restoreDivert() {
        const std::lock_guard guard(claiming_);
        if (stopped_) return {};
        auto restored = divert_.restore();
        return {std::move(restored.putBack), std::move(restored.failures), restored.claimAgain};
    }

    void stop() {
        if (stopped_.exchange(true)) return;
        datagrams_->setStopped(true);
        {
            const std::lock_guard guard(claiming_);
            divert_.remove();
            owners_->useRecords(nullptr);
        }
        listeners_.close();
        asio::post(strand_, [datagrams = datagrams_] { datagrams->clear(); });
    }

private:
    void note(const std::string& text) const {
        if (options_.log) options_.log(text);
    }

    // The connections that the guard held while no daemon ran and that still wait, the kernel
    // backing off between tries, are ended now that the divert takes what they would send: their
    // apps' connects fail at once, and they try again. Once per start, after its first claim.
    void releaseHeldConnections(const std::vector<ClaimedAddress>& claimed) const {
        const auto waiting = platform::sockdiag::waitingConnections();
        if (!waiting) return;
        std::size_t ended = 0;
        std::optional<int> failure;
        for (const auto& connection : heldConnections(*waiting, options_.tagMark, options_.exemptMark, heldNetworks_, claimed)) {
            if (const int error = platform::sockdiag::endConnection(connection); error != 0) failure = error;
            else ++ended;
        }
        if (ended != 0) {
            const std::string text = "ended " + std::to_string(ended) +
                                     " connections that the guard held while the daemon was away: their apps try "
                                     "again now, through the divert";
            if (options_.notice) options_.notice(text);
            else note(text);
        }
        if (failure)
            note("cannot end the connections that the guard held while the daemon was away (" +
                 std::string(std::strerror(*failure)) + "): they wait for their next try");
    }

    // Loads the kernel's programs that tag the sockets of pinned processes; where that cannot
    // be done, every flow is diverted instead (the settings' exceptions still hold).
    void tellProcessesApart(std::vector<NetworkRule>& included) {
        std::shared_ptr<platform::PinnedProcesses> loadedProcesses;
        std::string reason;
        {
            const std::lock_guard guard(errorsLock_);
            pinFailure_.reset();
        }
        if (options_.tellProcessesApart) {
            const auto unmounted = mountBpfFileSystem();
            auto loaded = platform::PinnedProcesses::load(options_.tagMark, options_.exemptMark, processes_, options_.pinFolder);
            bool pinnedHere = !options_.pinFolder.empty();
            if (std::holds_alternative<std::string>(loaded) && !options_.pinFolder.empty()) {
                // What the last run pinned stays and keeps its processes offline while no daemon
                // runs; apps pinned from now on are told apart only while this one does.
                auto why = std::get<std::string>(loaded);
                if (unmounted && why.rfind(platform::PinnedProcesses::kNoFileSystem, 0) == 0) why += " (" + *unmounted + ")";
                note("cannot keep pinned processes offline while the daemon is away (" + why + "); " +
                     (platform::PinnedProcesses::anyPinnedIn(options_.pinFolder)
                          ? "the kernel programs of the last run stay pinned"
                          : "no kernel programs of a last run are pinned"));
                {
                    const std::lock_guard guard(errorsLock_);
                    pinFailure_ = why;
                }
                loaded = platform::PinnedProcesses::load(options_.tagMark, options_.exemptMark, processes_);
                pinnedHere = false;
            }
            if (auto* found = std::get_if<std::unique_ptr<platform::PinnedProcesses>>(&loaded); found && *found)
                if (const auto& replaced = (*found)->replacedMaps())
                    note("the kernel programs' pinned maps were of another version (" + *replaced +
                         "): replaced, what they held is lost");
            if (auto* found = std::get_if<std::unique_ptr<platform::PinnedProcesses>>(&loaded); found && *found)
                if (const auto& why = (*found)->opensUnfollowed())
                    note("cannot follow the files programs open (" + *why +
                         "): a program that a user with pinned apps starts through an interpreter on a file waits for "
                         "the daemon to place it" +
                         (pinnedHere ? ", and is held offline while the daemon is away" : ""));
            if (auto* found = std::get_if<std::unique_ptr<platform::PinnedProcesses>>(&loaded))
                loadedProcesses = std::move(*found);
            else
                reason = std::get<std::string>(loaded);
        }
        owners_->useRecords(loadedProcesses);
        {
            const std::lock_guard guard(errorsLock_);
            tellFailure_ = options_.tellProcessesApart ? reason : "not asked to";
        }
        if (loadedProcesses) return;
        if (options_.tellProcessesApart) {
            note("cannot tell pinned processes apart (" + reason +
                 "): diverting every flow, and finding owners among the processes");
        }
        included.assign(1, NetworkRule{});
    }

    // Mounts the BPF file system the pin folder lies in where it is asked to and none is there;
    // why none could be mounted, if so.
    std::optional<std::string> mountBpfFileSystem() const {
        if (!options_.mountBpfFileSystem || options_.pinFolder.empty()) return std::nullopt;
        const std::string parent = std::filesystem::path(options_.pinFolder).parent_path();
        const auto mounted = platform::mountBpfFileSystem(parent);
        if (const auto* why = std::get_if<std::string>(&mounted)) return *why;
        if (std::get<platform::BpfMount>(mounted) == platform::BpfMount::mounted) {
            const std::string text = "mounted a BPF file system at " + parent +
                                     " (none was mounted): the kernel programs are pinned there, so that they "
                                     "outlive the daemon";
            if (options_.notice) options_.notice(text);
            else note(text);
        }
        return std::nullopt;
    }

    // The app behind a socket as the owner lookup told it, with the user whose rules decide it.
    // A socket the kernel keeps no record of, where it keeps records of every pinned process's
    // sockets, is no app's of a rule (but its user's rules on names and addresses still count).
    // The app of a socket that was gone when it was looked up (reset, or closed with its
    // process), or whose holder or user cannot be told, is unknown: it may have been a pinned
    // app's, and the provider never leaves such a flow to the system.
    static FlowMetadata metadataOf(const SocketOwnerLookup::Look& look) {
        FlowMetadata metadata;
        if (look.outcome == SocketOwnerLookup::Look::Outcome::unrecorded) {
            metadata.ownerUnknown = !look.owner.userID;
            metadata.sourceAppUser = look.owner.userID.value_or(0);
            return metadata;
        }
        if (look.outcome != SocketOwnerLookup::Look::Outcome::owner) {
            metadata.ownerUnknown = true;
            return metadata;
        }
        return metadataOf(look.owner, std::nullopt);
    }
    // `socketUser`: the socket's user as an earlier look found it, for a holder found without.
    static FlowMetadata metadataOf(const std::optional<SocketOwner>& owner, std::optional<std::uint32_t> socketUser) {
        FlowMetadata metadata;
        const auto user = owner && owner->userID ? owner->userID : socketUser;
        metadata.ownerUnknown = !owner || !user;
        if (metadata.ownerUnknown) return metadata;
        metadata.sourceAppUser = *user;
        // An owner without a path was placed as no pinned app's: its flow is the machine's own
        // (its user's rules on names and addresses still count).
        if (owner->path.empty()) return metadata;
        const auto token = platform::ProcessToken::encode(owner->process);
        metadata.sourceAppAuditToken = Bytes(token.begin(), token.end());
        metadata.sourceAppPath = owner->path;
        metadata.sourceAppSigningIdentifier = owner->program;
        return metadata;
    }
    // A flow's socket by its ends, with its user wanted (no process's is read where the kernel
    // names it).
    static SocketEnds flowEnds(int protocol, const platform::SocketAddress& app, const platform::SocketAddress& destination) {
        auto ends = SocketEnds::of(protocol, app.get(), destination.get());
        ends.user = true;
        return ends;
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
        if (destination.port() == listeners_.tcpPort() && local.address().is_loopback()) return;
        const auto app = socketAddress(peer);
        const auto look = owners_->look(flowEnds(IPPROTO_TCP, app, destination));
        // A proxy's own connection, for a flow relayed through it: passed through.
        if (look.outcome == SocketOwnerLookup::Look::Outcome::owner && localProxies_->serves(look.owner.process))
            return offerStream(std::move(socket), place, destination, {}, {});
        const bool maybeProxys = look.outcome == SocketOwnerLookup::Look::Outcome::unrecorded && look.socket != 0 &&
                                 localProxies_->mayServe(look.owner.userID);
        if (look.outcome != SocketOwnerLookup::Look::Outcome::search && !maybeProxys)
            return offerStream(std::move(socket), place, destination, metadataOf(look), handler_);
        // An app not seen before: its owner is searched among every process on the blocking
        // pool, so that the flows of other apps are not held behind the search. So is the holder
        // of a socket of the user whose process serves a proxy here, who may be that process.
        asio::post(blocking_, [self = shared_from_this(), socket = std::move(socket), place, destination, look,
                               maybeProxys, handler = handler_]() mutable {
            std::optional<FlowMetadata> metadata;
            if (maybeProxys) {
                if (!self->localProxies_->holds(look.socket)) metadata = metadataOf(look);
            } else {
                // Its holder found by the search may be a proxy's process that no look has read
                // yet: the proxies' listeners are read (anew where stale) before it is taken for
                // an app's.
                const auto owner = self->owners_->search(look.socket, true);
                const bool proxys = owner && self->localProxies_->mayServe(owner->userID) &&
                                    (self->localProxies_->serves(owner->process) || self->localProxies_->holds(look.socket));
                if (!proxys) metadata = metadataOf(owner, look.owner.userID);
            }
            // Passed through, a proxy's own: no metadata, and no one to offer it to.
            if (!metadata) handler = {};
            asio::post(place.executor, [self, socket = std::move(socket), place, destination,
                                        metadata = metadata.value_or(FlowMetadata{}), handler = std::move(handler)]() mutable {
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
        if (datagrams_->deliver(key, source, destination, payload, now)) return;
        DatagramTable::Sent sent;
        sent.emplace_back(Bytes(payload.begin(), payload.end()), destination);
        // A socket sends many datagrams, perhaps after its flow was forgotten as idle: the
        // kernel's record of it stays.
        const auto look = owners_->look(flowEnds(IPPROTO_UDP, source, destination));
        // A proxy's own datagrams (its name lookups, for a flow relayed through it): handed back.
        if (look.outcome == SocketOwnerLookup::Look::Outcome::owner && localProxies_->serves(look.owner.process))
            return datagrams_->offer(source, key, {}, std::move(sent), now, {});
        const bool maybeProxys = look.outcome == SocketOwnerLookup::Look::Outcome::unrecorded && look.socket != 0 &&
                                 localProxies_->mayServe(look.owner.userID);
        if (look.outcome != SocketOwnerLookup::Look::Outcome::search && !maybeProxys)
            return datagrams_->offer(source, key, metadataOf(look), std::move(sent), now, handler_);
        // An app not seen before: as for a stream, its owner is searched on the blocking pool
        // (or whether it is a proxy's own); what the socket sends meanwhile waits for the answer.
        datagrams_->awaitOwner(key, std::move(sent), now);
        asio::post(blocking_, [self = shared_from_this(), source, key, look, maybeProxys] {
            std::optional<FlowMetadata> metadata;
            if (maybeProxys) {
                if (!self->localProxies_->holds(look.socket)) metadata = metadataOf(look);
            } else {
                // Its holder found by the search may be a proxy's process that no look has read
                // yet: the proxies' listeners are read (anew where stale) before it is taken for
                // an app's.
                const auto owner = self->owners_->search(look.socket, true);
                const bool proxys = owner && self->localProxies_->mayServe(owner->userID) &&
                                    (self->localProxies_->serves(owner->process) || self->localProxies_->holds(look.socket));
                if (!proxys) metadata = metadataOf(owner, look.owner.userID);
            }
            asio::post(self->strand_, [self, source, key, metadata = std::move(metadata)]() mutable {
                auto waiting = self->datagrams_->ownerFound(key);
                if (self->stopped_ || !waiting) return;
                // Without metadata: a proxy's own, handed back.
                self->datagrams_->offer(source, key, metadata.value_or(FlowMetadata{}), std::move(*waiting), steadySeconds(),
                                        metadata ? self->handler_ : std::weak_ptr<FlowHandler>{});
            });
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
    // The processes serving the rules' proxies on this machine, whose own flows pass through.
    const std::shared_ptr<LocalProxies> localProxies_;
    std::shared_ptr<platform::PinnedProcesses> pinned() const { return owners_->records(); }
    std::mutex claiming_;  // one claim at a time, never beside a stop
    mutable std::mutex errorsLock_;  // guards the two below
    std::optional<std::string> pinFailure_;  // why the programs could not be pinned at the start
    std::string tellFailure_;                // why they could not be loaded at all
    std::atomic<bool> namesClaimed_{false};  // the last claim named sites whose lookups are diverted
    // The networks the guard holds for everyone (the placeholder range), and whether the first
    // claim of this start is still to end the connections the guard held (claiming_).
    std::vector<platform::DivertNetwork> heldNetworks_;
    bool releaseHeld_ = false;
    mutable platform::PinnedProcesses::Failures reported_;  // the counts logged so far
    platform::Divert divert_;
    std::weak_ptr<FlowHandler> handler_;
    std::atomic<bool> stopped_{true};
    DivertListeners listeners_;
    const std::shared_ptr<DatagramTable> datagrams_;  // strand only (but its setStopped)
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
    // Held while removing: a daemon that starts meanwhile waits for its next start, and a
    // running one's divert is never touched.
    const auto claim = claimDivert(liftGuard ? "its divert, its guard and its pinned kernel programs are left alone"
                                             : "its divert is left alone");
    if (const auto* refusal = std::get_if<std::string>(&claim)) return *refusal;
    auto error = platform::Divert::removeLeftovers({options.divertMark, options.routeTable, options.rulePriority}, liftGuard);
    if (!error && liftGuard && !options.pinFolder.empty()) error = platform::PinnedProcesses::unpin(options.pinFolder);
    return error;
}

GuardLeft guardLeftInPlace(const LinuxFlowSourceOptions& options) {
    const auto hold = platform::guardHeldIn(options.pinFolder);
    return GuardLeft{hold.apps, hold.sites, hold.unwritten};
}

bool LinuxFlowSource::tellsProcessesApart() const { return core_->tellsProcessesApart(); }

bool LinuxFlowSource::diverts() const { return core_->diverts(); }

std::vector<std::string> LinuxFlowSource::divertMissing() const { return core_->divertMissing(); }

DivertRepair LinuxFlowSource::restoreDivert() { return core_->restoreDivert(); }

std::vector<std::string> LinuxFlowSource::pinningErrors() const { return core_->pinningErrors(); }

std::optional<PinningReport> LinuxFlowSource::pinning() const { return core_->pinning(); }

std::shared_ptr<SocketOwnerLookup> LinuxFlowSource::socketOwners() const { return core_->socketOwners(); }

}  // namespace vorlane
