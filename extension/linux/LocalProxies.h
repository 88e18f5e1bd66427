#pragma once
// The processes that serve the rules' proxies on this machine: each proxy whose host is a
// loopback address is served by whoever holds the socket listening on its port (there, or on
// every address). What such a process sends is the proxy's own work for a flow the daemon
// relays through it (its name lookups, its connections to the sites), and is passed through:
// decided by its user's rules, a connection to a claimed site's address would be handed back to
// the same proxy, which would connect again, through the daemon again.
//
// Knowing a listener's process costs a walk of the processes: it is looked up on a caller that
// may wait, and kept a few seconds. Whether a flow's socket is such a process's costs a look at
// that process's descriptors: the caller asks it on a thread that may wait, and only for a socket
// of the user a listener belongs to (mayServe()). Thread-safe.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/traffic/SocketOwnerLookup.h"
#include "platform/ProcessTable.h"

namespace vorlane {

class LocalProxies {
public:
    // How long the processes found serving the proxies are taken as still serving them.
    static constexpr auto kKept = std::chrono::seconds(3);

    // `owners` tells the holder of a listener's socket (a walk of the processes).
    LocalProxies(const platform::ProcessTable& table, SocketOwnerLookup& owners) : table_(table), owners_(owners) {}

    // The proxies' endpoints (address and port) from now on.
    void serve(std::vector<std::pair<std::string, std::uint16_t>> endpoints);
    // Whether a socket of `user` may be a serving process's (a listener of that user was seen,
    // or none has been looked for within kKept): then holds() tells. Quick.
    bool mayServe(std::optional<std::uint32_t> user) const;
    // Whether the socket `inode` is held by a process serving a proxy. Blocks: reads the
    // listeners (anew when they were read more than kKept ago) and the processes' descriptors.
    bool holds(std::uint64_t inode);
    // Whether the process serves a proxy, as last read (quick).
    bool serves(const platform::ProcessIdentity& process) const;

private:
    struct Server {
        std::uint32_t user = 0;
        platform::ProcessIdentity process;
    };
    // The processes holding the listeners now (a walk of the processes, for each one's holder).
    void refresh();
    bool stale() const;  // lock held

    const platform::ProcessTable& table_;
    SocketOwnerLookup& owners_;
    mutable std::mutex lock_;  // guards the members below
    std::vector<std::pair<std::string, std::uint16_t>> endpoints_;
    std::vector<Server> servers_;
    std::optional<std::chrono::steady_clock::time_point> read_;  // when servers_ was read
};

}  // namespace vorlane
