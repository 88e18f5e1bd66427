#pragma once
// What the internet sees of this computer along its two roads: the normal route (through the VPN
// when one is up, else directly) and around the VPN (over the physical interface). Each road asks
// the trace endpoint for the address and country it sees; the answer is kept as
// `networkSeen`. Asked when the protection page comes on screen, at most once in ten minutes
// unless forced.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>

#include "app/model/ModelTypes.h"
#include "app/model/Published.h"
#include "app/services/AroundTrace.h"
#include "app/services/DesktopServices.h"
#include "platform/Clock.h"

namespace vorlane {

class NetworkTrace final : public QObject {
    Q_OBJECT
public:
    static constexpr double kRefreshInterval = 600.0;
    static constexpr double kTimeLimit = 8.0;
    // An answer longer than this is read only this far.
    static constexpr std::size_t kBodyLimit = 64000;
    static constexpr std::string_view kUserAgent = "Vorlane";
    // Environment variables that name another endpoint: "host" or "host:port", and a PEM file of
    // the authorities to trust for it.
    static constexpr const char* kHostVariable = "VORLANE_TRACE_HOST";
    static constexpr const char* kAuthorityVariable = "VORLANE_TRACE_AUTHORITY";

    // `variables`: the process environment, which may name another endpoint; `around` absent:
    // nothing is seen around the VPN; `demo`: the demo's answers at once, nothing asked.
    NetworkTrace(const platform::Clock& clock, AppHttpClient& http, AroundTrace* around,
                 const std::map<std::string, std::string>& variables, bool demo);

    // What each road showed at the last refresh, and when it began.
    Published<NetworkTrace, NetworkSeen> networkSeen{this, &NetworkTrace::networkSeenChanged};

    // Asks both roads unless the last refresh began less than ten minutes ago (`force` asks
    // anyway). The start time is stored at once; the answers replace what each road showed once
    // both have come, and only those of the newest refresh are stored.
    void refresh(bool force);

    const TraceEndpoint& endpoint() const { return endpoint_; }
    // A run of the trace is under way.
    bool running() const { return pending_ > 0; }

    // What a trace page says: its address and country; absent without an address.
    static std::optional<NetworkSeen::Seen> seenIn(std::string_view page);

signals:
    void networkSeenChanged();

private:
    struct Answers {
        std::uint64_t run = 0;
        int waiting = 2;
        std::optional<NetworkSeen::Seen> vpn;
        std::optional<NetworkSeen::Seen> around;
    };
    void askThroughVPN(const std::shared_ptr<Answers>& answers);
    void askAroundVPN(const std::shared_ptr<Answers>& answers);
    void answered(const std::shared_ptr<Answers>& answers);

    const platform::Clock& clock_;
    AppHttpClient& http_;
    AroundTrace* around_;
    bool demo_;
    TraceEndpoint endpoint_;
    std::uint64_t latestRun_ = 0;
    int pending_ = 0;
};

}  // namespace vorlane
