#pragma once
// The proxy probe: does a proxy carry traffic, and from which public address does its traffic
// leave? It fetches a small echo page through the proxy and measures the whole exchange.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "engine/exitcheck/ProxyProbeAnswer.h"
#include "engine/model/ProxyError.h"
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

// How long a SOCKS5 greeting waits for its answer before a second connection asks whether the
// server is an HTTP proxy (which waits for a request line and never answers a greeting).
inline constexpr std::chrono::milliseconds greetingPatience{3'000};

struct Options {
    std::vector<Echo> endpoints = echoes();
    std::chrono::milliseconds deadline = timeout;
    std::chrono::milliseconds patience = greetingPatience;
    // How the socket to the proxy is set up (the engine marks its own sockets).
    ConnectionParameters parameters;
};

struct Result {
    std::string address;
    std::int64_t latencyMilliseconds = 0;  // connecting, handshake, request and the whole reply

    friend bool operator==(const Result&, const Result&) = default;
};

// Asks the endpoints one after another until one gives an address. Invalid settings, a proxy
// that cannot be reached, a failed SOCKS5 greeting, a refused login and a server that speaks the
// other protocol (AnsweredKind's text) end the probe at once. When every endpoint fails, the
// proxy carried nothing unless an echo's reply came back through it: then ExitUnknown is thrown,
// else the last endpoint's error. A greeting the deadline cut short fails with "proxy did not
// answer within 12 s".
asio::awaitable<Result> check(ProxySettings settings, Options options = {});

// One endpoint. Failures that only concern this endpoint are thrown as EndpointFailed.
asio::awaitable<Result> ask(const ProxySettings& settings, const Echo& echo, const Options& options);

// Thrown by ask() when the next endpoint may still answer; `reason` is the error to report.
// `carried`: the echo's reply came back through the proxy, only it named no address (a page
// of another kind, an error of the echo's own), so the proxy does carry connections.
struct EndpointFailed {
    std::exception_ptr reason;
    bool carried = false;
};

// Thrown by check() when the proxy carried an echo's request but no echo named the exit address
// (the echoes are blocked behind it, or a page stands in for them): the proxy works and its exit
// is unknown. Its message is "proxy connected but did not return an external IP".
class ExitUnknown : public ProxyError {
public:
    ExitUnknown();
};

}  // namespace vorlane::ProxyProbe
