#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "engine/support/Date.h"
#include "engine/traffic/StreamConnection.h"
#include "platform/Clock.h"
#include "platform/DNSConfiguration.h"
#include "platform/PathMonitor.h"

namespace vorlane {

class PhysicalNetwork;

// Turns host names into IPv4 addresses by asking DNS servers itself over UDP: over the physical
// interface (its servers, then public fallbacks) for connections around the VPN, or with the
// system's servers for direct ones. Answers are cached per interface and name for their time to
// live, clamped to 5...300 s; our own placeholder addresses never count as answers.
// Thread-safe; the lock guards only the cache, never a query.
class DirectResolver {
public:
    struct Answer {
        std::vector<std::string> addresses;
        std::uint32_t timeToLive = 0;
        friend bool operator==(const Answer&, const Answer&) = default;
    };

    struct Options {
        std::uint16_t port = 53;  // tests use servers on other ports
        std::chrono::milliseconds timeout{2000};
        std::optional<std::uint32_t> socketMark;
    };

    static constexpr std::size_t kCacheLimit = 2048;

    DirectResolver(const PhysicalNetwork& physical, const platform::DNSConfiguration& dns,
                   const platform::Clock& clock, Options options);

    // The addresses of the host: over the interface when one is given, else with the system's
    // servers. Throws ProxyError or the platform's std::system_error (the last server's); over
    // an interface, a ProxyError with that error's text followed by "; asked " and the servers
    // tried, and " over " and the interface.
    asio::awaitable<std::vector<std::string>> resolve(std::string host, std::optional<platform::InterfaceInfo> interface);
    // One exchange with one server.
    asio::awaitable<Answer> query(std::string host, std::string server, std::optional<platform::InterfaceInfo> interface);
    // The system's global servers, placeholders and scoped addresses left out.
    std::vector<std::string> systemServers() const;

    // The DNS message codec (DNSMessage.cpp).
    static std::optional<Bytes> buildQuery(std::string_view host, std::uint16_t identifier);
    // Reads the reply to `query` (as buildQuery made it): its identifier and its question must
    // both match the query's.
    static std::optional<Answer> parseAnswer(const Bytes& reply, const Bytes& query);
    static std::optional<std::size_t> skipName(std::size_t offset, const Bytes& bytes);

    std::size_t cacheSize() const;

private:
    struct Entry {
        std::vector<std::string> addresses;
        Date expires;
    };
    void store(const std::string& key, const Answer& answer);

    const PhysicalNetwork& physical_;
    const platform::DNSConfiguration& dns_;
    const platform::Clock& clock_;
    const Options options_;

    mutable std::mutex mutex_;
    std::map<std::string, Entry> cache_;
};

}  // namespace vorlane
