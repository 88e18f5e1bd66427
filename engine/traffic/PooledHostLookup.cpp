#include "engine/traffic/PooledHostLookup.h"

#include <exception>
#include <utility>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

namespace vorlane {

HostLookup& HostLookup::system() {
    // Never destroyed: the process's exit must not wait for a lookup that hangs.
    static auto* const shared = new PooledHostLookup();
    return *shared;
}

PooledHostLookup::PooledHostLookup(BlockingLookup lookup, std::size_t threads)
    : lookup_(std::move(lookup)), pool_(threads) {}

PooledHostLookup::~PooledHostLookup() { pool_.join(); }

std::vector<asio::ip::address> PooledHostLookup::systemLookup(const std::string& host) {
    asio::io_context unused;  // a synchronous lookup runs on the calling thread
    asio::ip::tcp::resolver resolver(unused);
    std::vector<asio::ip::address> addresses;
    for (const auto& entry : resolver.resolve(host, "0", asio::ip::tcp::resolver::numeric_service))
        addresses.push_back(entry.endpoint().address());
    return addresses;
}

asio::awaitable<std::vector<asio::ip::address>> PooledHostLookup::addresses(std::string host) {
    auto body = [this, &host](Waiter waiter) { begin(host, std::move(waiter)); };
    co_return co_await FlowCall::value<std::vector<asio::ip::address>>(body);
}

void PooledHostLookup::begin(const std::string& host, Waiter waiter) {
    {
        const std::lock_guard guard(mutex_);
        auto& waiters = inFlight_[host];
        waiters.push_back(std::move(waiter));
        if (waiters.size() > 1) return;  // the lookup under way answers this caller too
    }
    asio::post(pool_, [this, host] { run(host); });
}

void PooledHostLookup::run(const std::string& host) {
    Outcome<std::vector<asio::ip::address>> outcome;
    try {
        outcome = lookup_(host);
    } catch (...) {
        outcome = std::current_exception();
    }
    std::vector<Waiter> waiters;
    {
        const std::lock_guard guard(mutex_);
        waiters = std::move(inFlight_[host]);
        inFlight_.erase(host);
    }
    for (auto& waiter : waiters) waiter(outcome);
}

}  // namespace vorlane
