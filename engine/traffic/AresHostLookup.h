#pragma once
// Name lookups that never wait for one another: c-ares asks the DNS servers itself, every lookup
// at once over one event loop of its own, with the system's configuration (resolv.conf's
// servers, search list and options, /etc/hosts, and nsswitch's order of the two). A name whose
// servers never answer holds nothing but its own lookup and those of callers who asked for that
// same name, who share its answer. A changed resolv.conf or nsswitch.conf is read again before
// the next lookup starts (a VPN or a new network rewrites resolv.conf while the daemon runs).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/traffic/HostLookup.h"

namespace vorlane {

class AresHostLookup final : public HostLookup {
public:
    struct Options {
        // The exempt mark of the engine's own sockets, where it captures traffic: its own
        // questions must never be diverted back to it.
        std::optional<std::uint32_t> socketMark;
    };

    AresHostLookup() : AresHostLookup(Options{}) {}
    explicit AresHostLookup(Options options);
    // Ends the lookups under way (their callers get asio::error::operation_aborted) and the
    // loop's thread.
    ~AresHostLookup() override;
    AresHostLookup(const AresHostLookup&) = delete;
    AresHostLookup& operator=(const AresHostLookup&) = delete;

    // The name's addresses, sorted as getaddrinfo sorts them; throws std::system_error with
    // Asio's name lookup errors (host_not_found, host_not_found_try_again for a timeout or a
    // server failure, no_recovery otherwise).
    asio::awaitable<std::vector<asio::ip::address>> addresses(std::string host) override;

private:
    class Loop;
    std::shared_ptr<Loop> loop_;
};

}  // namespace vorlane
