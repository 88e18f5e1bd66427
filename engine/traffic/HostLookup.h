#pragma once
// Looks up the addresses of a host name before a connection is made to it (a proxy known by
// name, a destination the direct resolver could not answer). Lookups of different names run at
// the same time, so one slow name never delays the connections to others; tests put a stand-in
// in its place.
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

namespace vorlane {

class HostLookup {
public:
    virtual ~HostLookup() = default;
    // The name's addresses in the system's order; throws the lookup's std::system_error (Asio's
    // name lookup errors) when there are none. Completes on the awaiting coroutine's executor.
    virtual asio::awaitable<std::vector<asio::ip::address>> addresses(std::string host) = 0;

    // The process's lookup with the system's configuration (AresHostLookup).
    static HostLookup& system();
};

}  // namespace vorlane
