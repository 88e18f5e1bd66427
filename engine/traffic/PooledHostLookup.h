#pragma once
// Name lookups on a small pool of threads of their own: the system's resolver blocks a thread
// for each lookup, so lookups of different names take a thread each, and callers that ask for
// a name already being looked up wait for that one answer instead of queueing a second lookup.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>

#include "engine/support/CallbackBridge.h"
#include "engine/traffic/HostLookup.h"

namespace vorlane {

class PooledHostLookup final : public HostLookup {
public:
    // One blocking lookup; throws std::system_error when the name has no address.
    using BlockingLookup = std::function<std::vector<asio::ip::address>(const std::string& host)>;

    static constexpr std::size_t kThreads = 8;

    explicit PooledHostLookup(BlockingLookup lookup = systemLookup, std::size_t threads = kThreads);
    // Waits for the lookups that have begun; their callers are resumed with their results.
    ~PooledHostLookup() override;
    PooledHostLookup(const PooledHostLookup&) = delete;
    PooledHostLookup& operator=(const PooledHostLookup&) = delete;

    asio::awaitable<std::vector<asio::ip::address>> addresses(std::string host) override;

    // getaddrinfo for TCP, IPv4 and IPv6, as Asio's resolver asks it.
    static std::vector<asio::ip::address> systemLookup(const std::string& host);

private:
    using Waiter = FlowCall::ValueCompletion<std::vector<asio::ip::address>>;
    void begin(const std::string& host, Waiter waiter);
    void run(const std::string& host);

    const BlockingLookup lookup_;
    std::mutex mutex_;
    std::map<std::string, std::vector<Waiter>> inFlight_;  // by name; guarded by mutex_
    asio::thread_pool pool_;                                // last: joined before the rest goes
};

}  // namespace vorlane
