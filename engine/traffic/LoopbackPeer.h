#pragma once
// Questions about one process and a loopback TCP connection: whether it holds the socket whose
// local port is the peer's and whose foreign port is ours. Who holds a socket, among every
// process, is the owner lookup's question (SocketOwnerLookup.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ProcessTable.h"

namespace vorlane {

class LoopbackPeer {
public:
    // The outcome of an ownership question, for callers that record it.
    struct Verdict {
        std::optional<std::string> ownerPath;  // absent: unknown
        static Verdict owner(std::string path) { return {std::move(path)}; }
        static Verdict unknown() { return {}; }
        friend bool operator==(const Verdict&, const Verdict&) = default;
    };

    // Whether the process holds such a socket; absent when its descriptors cannot be listed.
    static std::optional<bool> hasSocket(std::int32_t pid, std::uint16_t localPort, std::uint16_t remotePort,
                                         const platform::ProcessTable& table = platform::ProcessTable::system());
    static std::vector<std::int32_t> allPIDs(const platform::ProcessTable& table = platform::ProcessTable::system());
    static std::optional<std::string> executablePath(std::int32_t pid,
                                                     const platform::ProcessTable& table = platform::ProcessTable::system());

    // Seconds of a clock that only moves forward (system uptime).
    static double steadyUptime();
};

}  // namespace vorlane
