#pragma once
// The proxy probe: does a proxy carry traffic, and from which public address does its traffic
// leave? It fetches a small echo page through the proxy and measures the whole exchange.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "engine/exitcheck/ProxyProbeAnswer.h"
#include "engine/model/ProxySettings.h"
#include "engine/traffic/SOCKSConnection.h"

namespace vorlane::ProxyProbe {

// One address-echo endpoint, reached over plain HTTP.
struct Echo {
    std::string host;
    std::string path;
    std::uint16_t port = 80;

    friend bool operator==(const Echo&, const Echo&) = default;
};

// The endpoints asked in order: the maker's trace page, then two public address echoes.
const std::vector<Echo>& echoes();

// The deadline of one endpoint.
inline constexpr std::chrono::milliseconds timeout{12'000};

struct Options {
    std::vector<Echo> endpoints = echoes();
    std::chrono::milliseconds deadline = timeout;
    // How the socket to the proxy is set up (the engine marks its own sockets).
    ConnectionParameters parameters;
};

struct Result {
    std::string address;
    std::int64_t latencyMilliseconds = 0;  // connecting, handshake, request and the whole reply

    friend bool operator==(const Result&, const Result&) = default;
};

// Asks the endpoints one after another until one gives an address. Invalid settings, a proxy
// that cannot be reached, a failed SOCKS5 greeting and a refused login end the probe at once;
// when every endpoint fails, the last endpoint's error is thrown.
asio::awaitable<Result> check(ProxySettings settings, Options options = {});

// One endpoint. Failures that only concern this endpoint are thrown as EndpointFailed.
asio::awaitable<Result> ask(const ProxySettings& settings, const Echo& echo, const Options& options);

// Thrown by ask() when the next endpoint may still answer; `reason` is the error to report.
struct EndpointFailed {
    std::exception_ptr reason;
};

}  // namespace vorlane::ProxyProbe
