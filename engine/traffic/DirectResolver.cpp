#include "engine/traffic/DirectResolver.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include <asio/buffer.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "engine/model/ProxyError.h"
#include "engine/support/ExceptionText.h"
#include "engine/support/Text.h"
#include "platform/SocketOptions.h"
#include "engine/traffic/PhysicalNetwork.h"
#include "engine/traffic/ProxyDNS.h"
#include "platform/SecureRandom.h"

namespace vorlane {
namespace {

constexpr std::size_t kInterfaceServers = 4;
constexpr std::size_t kSystemServers = 3;
constexpr std::size_t kOwnInterfaceServers = 2;
constexpr double kMinimumTimeToLive = 5;
constexpr double kMaximumTimeToLive = 300;
constexpr std::size_t kReplyBuffer = 65536;

// Unpredictable ids (with the echoed question) are what keep off-path forgers out.
std::uint16_t randomIdentifier() {
    for (;;) {
        if (const std::uint16_t value = platform::secureRandom16(); value != 0) return value;
    }
}

std::string responseCode(const Bytes& reply) {
    if (reply.empty()) return "empty";
    if (reply.size() < 4) return "short";
    return std::to_string(reply[3] & 0x0F);
}

}  // namespace

DirectResolver::DirectResolver(const PhysicalNetwork& physical, const platform::DNSConfiguration& dns,
                               const platform::Clock& clock, Options options)
    : physical_(physical), dns_(dns), clock_(clock), options_(options) {}

std::vector<std::string> DirectResolver::systemServers() const {
    std::vector<std::string> servers;
    for (auto& server : dns_.systemServers()) {
        if (ProxyDNS::isPlaceholder(server) || server.find('%') != std::string::npos) continue;
        servers.push_back(std::move(server));
    }
    return servers;
}

std::size_t DirectResolver::cacheSize() const {
    const std::lock_guard guard(mutex_);
    return cache_.size();
}

void DirectResolver::store(const std::string& key, const Answer& answer) {
    const Date now = clock_.now();
    const double lifetime = std::clamp(static_cast<double>(answer.timeToLive), kMinimumTimeToLive, kMaximumTimeToLive);
    const std::lock_guard guard(mutex_);
    if (cache_.size() >= kCacheLimit) {
        std::erase_if(cache_, [&](const auto& entry) { return !(entry.second.expires > now); });
        if (cache_.size() >= kCacheLimit) cache_.clear();
    }
    cache_[key] = Entry{answer.addresses, now + lifetime};
}

asio::awaitable<std::vector<std::string>> DirectResolver::resolve(std::string host,
                                                                  std::optional<platform::InterfaceInfo> interface) {
    const std::string lowered = text::unicodeLower(host);
    const std::string key = (interface ? interface->name : std::string("system")) + "|" + lowered;
    {
        const Date now = clock_.now();
        const std::lock_guard guard(mutex_);
        if (const auto entry = cache_.find(key); entry != cache_.end() && entry->second.expires > now) {
            co_return entry->second.addresses;
        }
    }

    std::vector<std::string> servers;
    std::size_t limit = kSystemServers;
    if (interface) {
        const auto own = physical_.dnsServers(*interface);
        servers.assign(own.begin(), own.begin() + static_cast<long>(std::min(own.size(), kOwnInterfaceServers)));
        for (const auto& fallback : physical_.fallbackDNS()) {
            if (std::find(own.begin(), own.end(), fallback) == own.end()) servers.push_back(fallback);
        }
        limit = kInterfaceServers;
    } else {
        servers = systemServers();
    }
    if (servers.empty()) throw ProxyError("no system DNS server");

    // One server after the other; only the last one's error reaches the caller, and around the
    // VPN with the servers asked, which are the first thing to look at when names fail there.
    std::exception_ptr lastError;
    const std::size_t tried = std::min(limit, servers.size());
    for (std::size_t i = 0; i < tried; ++i) {
        try {
            const Answer answer = co_await query(lowered, servers[i], interface);
            if (!answer.addresses.empty()) {
                store(key, answer);
                co_return answer.addresses;
            }
            lastError = std::make_exception_ptr(ProxyError("DNS returned no address for " + host));
        } catch (...) {
            lastError = std::current_exception();
        }
    }
    if (!interface) std::rethrow_exception(lastError);
    std::string asked;
    for (std::size_t i = 0; i < tried; ++i) asked += (i == 0 ? "" : ", ") + servers[i];
    throw ProxyError(describe(lastError) + "; asked " + asked + " over " + interface->name);
}

asio::awaitable<DirectResolver::Answer> DirectResolver::query(std::string host, std::string server,
                                                             std::optional<platform::InterfaceInfo> interface) {
    using namespace asio::experimental::awaitable_operators;
    const auto message = buildQuery(host, randomIdentifier());
    if (!message) throw ProxyError("invalid name " + host);

    const auto executor = co_await asio::this_coro::executor;
    asio::error_code error;
    const auto address = asio::ip::make_address(server, error);
    if (error) throw std::system_error(error);
    const asio::ip::udp::endpoint endpoint(address, options_.port);
    asio::ip::udp::socket socket(executor);
    socket.open(endpoint.protocol(), error);
    if (!error) {
        error = platform::bindSocket(socket.native_handle(), interface ? std::optional(interface->name) : std::nullopt,
                           options_.socketMark);
    }
    // A connected socket takes datagrams from the server's address only.
    if (!error) socket.connect(endpoint, error);
    if (!error) socket.send(asio::buffer(*message), 0, error);
    if (error) throw std::system_error(error);

    Bytes reply(kReplyBuffer);
    std::size_t received = 0;
    asio::steady_timer timeout(executor, options_.timeout);
    asio::error_code timerError;
    const auto first = co_await (
        socket.async_receive(asio::buffer(reply), asio::redirect_error(asio::use_awaitable, error)) ||
        timeout.async_wait(asio::redirect_error(asio::use_awaitable, timerError)));
    if (first.index() == 1) throw ProxyError("DNS " + server + " did not respond within 2 s");
    if (error) throw std::system_error(error);
    received = std::get<0>(first);
    reply.resize(received);
    if (auto answer = parseAnswer(reply, *message)) co_return std::move(*answer);
    throw ProxyError("DNS " + server + " answered with an error (code " + responseCode(reply) + ")");
}

}  // namespace vorlane
