#pragma once
// Where the provider's flows come from, and the tunnel settings that say which flows those are.
// The source installs whatever diverts the machine's outbound traffic to the daemon (the Linux
// source: an nftables table and a policy rule) when started, and removes it when stopped.
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/protocol/PinningReport.h"
#include "engine/traffic/SocketOwnerLookup.h"
#include "extension/AppProxyFlow.h"

namespace vorlane {

enum class FlowProtocol { any, tcp, udp };
enum class TrafficDirection { outbound, inbound, any };

// One rule of the tunnel settings: flows of `protocol` and `direction` to a remote network (a
// host and a prefix length; none with prefix 0: everywhere) from a local one.
struct NetworkRule {
    std::optional<std::string> remoteHost;
    std::string remotePort = "0";  // "0": any port
    int remotePrefix = 0;
    std::optional<std::string> localHost;
    int localPrefix = 0;
    FlowProtocol protocol = FlowProtocol::any;
    TrafficDirection direction = TrafficDirection::outbound;
    friend bool operator==(const NetworkRule&, const NetworkRule&) = default;
};

// Which flows the source hands to the provider: those an included rule matches and no excluded
// rule does; with `claimedOnly`, besides the included networks, only what the provider claims
// (DivertClaims), where the source can tell those flows apart, and every flow where it cannot.
struct TunnelSettings {
    std::string remoteAddress;
    std::vector<NetworkRule> included;
    std::vector<NetworkRule> excluded;
    bool claimedOnly = false;
    friend bool operator==(const TunnelSettings&, const TunnelSettings&) = default;

    // Every outbound flow, except TCP to the loopback networks (127.0.0.0/8 and ::1/128), where
    // the browser gateways and local services live.
    static TunnelSettings standard();
    // The provider's settings: the flows to the placeholder range and those the rules claim,
    // with the same exceptions.
    static TunnelSettings claimed();
};

// A bundle an app rule pins (the canonical path of a program or of a folder holding programs),
// for the processes of the user whose rule it is.
struct ClaimedBundle {
    std::string path;
    std::uint32_t user = 0;
    friend auto operator<=>(const ClaimedBundle&, const ClaimedBundle&) = default;
};

// An address remembered for a proxied or blocked site of a user, for the flows of that user's
// sockets, for the number of seconds it still counts.
struct ClaimedAddress {
    std::string address;
    std::uint32_t user = 0;
    std::uint64_t seconds = 0;
    friend auto operator<=>(const ClaimedAddress&, const ClaimedAddress&) = default;
};

// A domain whose names get placeholder answers for a user: the DNS questions of that user's
// sockets for it and every name under it.
struct ClaimedName {
    std::string name;
    std::uint32_t user = 0;
    friend auto operator<=>(const ClaimedName&, const ClaimedName&) = default;
};

// What the rules can claim beyond the settings' networks: the flows of the processes of the
// users of `bundles` whose program lies in their bundle, flows of each user's sockets to the
// addresses that user's rules claim, and the DNS questions of each user's sockets for the names
// that user's rules claim (a source that cannot tell questions apart takes every DNS question
// while there is one). A source that cannot tell users apart claims the processes of every user
// whose program lies in a bundle, and each address and name for everyone: the provider then
// decides each flow by its owner's rules, and hands back what those do not claim.
// `localProxies`: the proxies of the rules that listen on this machine (a loopback address and
// a port), whose own flows the source passes through: the proxy's work for a flow relayed
// through it, which would otherwise be decided by its user's rules and handed to it again.
struct DivertClaims {
    std::vector<ClaimedBundle> bundles;
    std::vector<ClaimedAddress> addresses;
    std::vector<ClaimedName> names;
    std::vector<std::pair<std::string, std::uint16_t>> localProxies;
    friend bool operator==(const DivertClaims&, const DivertClaims&) = default;
};

// The provider as a source sees it: each new flow is offered once, on the source's own threads
// (several at once), and the answer comes at once: true when the flow is taken, false when it
// is handed back (AppProxyFlow.h).
class FlowHandler {
public:
    virtual ~FlowHandler() = default;
    // Any new flow: a TCP flow, or a UDP flow whose destination the source cannot name.
    virtual bool handleNewFlow(const std::shared_ptr<AppProxyFlow>& flow) = 0;
    // A new UDP flow with the destination of its first datagram (absent when it is no host).
    virtual bool handleNewUDPFlow(const std::shared_ptr<AppProxyUDPFlow>& flow,
                                  const std::optional<HostEndpoint>& initialRemoteEndpoint) = 0;
};

// What the guard an earlier run left holds while no daemon runs, as a start finds it before its
// own source takes over.
struct GuardLeft {
    // Pinned apps' processes: the guard is there, and so are the kernel programs that tag their
    // sockets, pinned by the daemon's own user in its own folder.
    bool apps = false;
    // Other apps' UDP lookups of the proxied and blocked sites' names (or no name was claimed).
    bool sites = false;
    // What the pinned kernel programs could not write, counted since they were first pinned.
    std::uint64_t unwritten = 0;
    friend bool operator==(const GuardLeft&, const GuardLeft&) = default;
};

// What putting back the pieces of a divert that the kernel lost did (FlowSource::restoreDivert).
struct DivertRepair {
    std::vector<std::string> putBack;   // each piece put back, named ("the IPv4 policy rule")
    std::vector<std::string> failures;  // what could not be put back, each with why
    // A piece came back empty (the guard): what the rules claim is to be claimed again.
    bool claimAgain = false;
};

class FlowSource {
public:
    // Called exactly once, never from inside start(): with no error once flows can arrive, or
    // with the reason the settings could not be put in place.
    using Ready = std::function<void(std::optional<std::string> error)>;

    virtual ~FlowSource() = default;
    // Puts the settings in place and offers the flows they select to `handler` from then on; a
    // flow that arrives once the handler is gone is handed back.
    virtual void start(const TunnelSettings& settings, std::weak_ptr<FlowHandler> handler, Ready ready) = 0;
    // Takes back whatever start installed; no flow arrives after it returns.
    virtual void stop() = 0;
    // The bundles of a claim whose processes the source cannot tell apart, each with why.
    using Unclaimed = std::vector<std::pair<std::string, std::string>>;
    // Replaces what the rules claim (settings with `claimedOnly`); blocking work. A source that
    // takes every flow, or none, ignores it.
    virtual Unclaimed claim(const DivertClaims& claims) {
        (void)claims;
        return {};
    }
    // Whether the machine's traffic is diverted to the source now (from a successful start to
    // the stop); a source that takes no flows never diverts. Safe from any thread.
    virtual bool diverts() const { return false; }
    // What of the divert the kernel does not hold now (a policy rule deleted by hand, a table
    // dropped by another program), each piece named, read from the kernel at each call; empty
    // while it is whole, and from a source that diverts nothing. Blocking work (a few netlink
    // dumps), safe from any thread.
    virtual std::vector<std::string> divertMissing() const { return {}; }
    // Puts back what of the divert the kernel lost since the start, and only that; nothing from
    // a source that diverts nothing. Blocking work.
    virtual DivertRepair restoreDivert() { return {}; }
    // What keeps pinned apps' processes from being told apart now, or while the daemon is
    // away, each said once per cause (the reasons are logged as they arise); empty: nothing.
    // Blocking work, safe from any thread.
    virtual std::vector<std::string> pinningErrors() const { return {}; }
    // The same facts for the app to word (PinningReport.h); absent from a source without a
    // guard or kernel programs. Blocking work, safe from any thread.
    virtual std::optional<PinningReport> pinning() const { return std::nullopt; }
    // The source's own way of telling who holds a socket of this machine (the kernel's record
    // of pinned processes' sockets), which browser gateways share; null: the provider looks
    // among the processes itself.
    virtual std::shared_ptr<SocketOwnerLookup> socketOwners() const { return nullptr; }
};

// A source that takes no flows: the daemon answers the app, checks proxies and runs browser
// gateways, but routes nothing (development, and machines where routing is not wanted). Its
// readiness goes through `post`.
std::unique_ptr<FlowSource> makeIdleFlowSource(std::function<void(std::function<void()>)> post);

}  // namespace vorlane
