#pragma once
// A DNS server over UDP whose answer to each question the test decides by name: addresses, no
// such name, or silence (a server that never answers, as a broken upstream makes a resolver
// hang). It records every question it was asked. One thread; the socket is bound when the
// constructor returns.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlane::testkit {

class ScriptedDnsServer {
public:
    struct Reply {
        enum class Kind { addresses, notFound, silence };
        Kind kind = Kind::notFound;
        std::vector<std::string> addresses;  // IPv4, answered to questions of type A

        static Reply with(std::vector<std::string> addresses) { return {Kind::addresses, std::move(addresses)}; }
        static Reply notFound() { return {Kind::notFound, {}}; }
        static Reply silence() { return {Kind::silence, {}}; }
    };
    // The reply to a question for `name` (lower case, without the final dot).
    using Answer = std::function<Reply(const std::string& name)>;

    // Listens on `address` (IPv4) at `port`; 0 picks a free port. Throws std::runtime_error
    // when the socket cannot be bound.
    ScriptedDnsServer(const std::string& address, std::uint16_t port, Answer answer);
    ~ScriptedDnsServer();
    ScriptedDnsServer(const ScriptedDnsServer&) = delete;
    ScriptedDnsServer& operator=(const ScriptedDnsServer&) = delete;

    std::uint16_t port() const { return port_; }
    // The names asked so far, each time it was asked (A and AAAA questions alike).
    std::vector<std::string> questions() const;

private:
    void serve();

    const Answer answer_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> questions_;
    std::thread thread_;
};

}  // namespace vorlane::testkit
