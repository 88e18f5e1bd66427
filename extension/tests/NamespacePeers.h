#pragma once
// What the daemon's namespace tests share: the peer script and its interpreter, the addresses of
// the two sides (testkit/FlowNetworks.h) and of the proxy, and reading what the servers logged.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/FileFacts.h"
#include "testkit/FlowNetworks.h"

namespace vorlane::testsupport {

inline const std::string kPeer = std::string(VORLANE_SOURCE_DIR) + "/extension/tests/netpeer.py";
inline constexpr const char* kPython = "/usr/bin/python3";
inline constexpr std::uint16_t kProxyPort = 1080;
inline const std::string kHost = testkit::FlowNetworksLayout::hostAddress;  // a pinned flow never leaves from here
inline const std::string kServer = testkit::FlowNetworksLayout::netAddress;  // the servers
inline const std::string kProxy = "198.51.100.3";  // microsocks listens here and connects out from here

using testkit::fileText;

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The peer addresses that the HTTP servers logged (netpeer.py's log text) for requests of `path`,
// in order.
inline std::vector<std::string> arrivals(const std::string& serverLog, const std::string& path) {
    std::vector<std::string> peers;
    for (const auto& line : linesOf(serverLog)) {
        std::istringstream fields(line);
        std::string kind, port, peer, host, requestPath;
        if (fields >> kind >> port >> peer >> host >> requestPath && kind == "http" && requestPath == path)
            peers.push_back(peer);
    }
    return peers;
}

}  // namespace vorlane::testsupport
