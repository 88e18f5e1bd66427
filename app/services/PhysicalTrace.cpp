#include "app/services/PhysicalTrace.h"

#include <openssl/ssl.h>

#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "engine/support/IPLiteral.h"
#include "engine/traffic/DirectResolver.h"
#include "engine/traffic/PhysicalNetwork.h"
#include "platform/SocketOptions.h"
#include "platform/ThreadName.h"
#include "platform/linux/NetlinkPathMonitor.h"
#include "platform/linux/SystemDNSConfiguration.h"

namespace vorlane {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kUserAgent = "Vorlane";
constexpr std::uint16_t kHTTPSPort = 443;

// The name the client asks the server for (SNI). OpenSSL's own macro for it casts in the C way.
bool setServerName(SSL* connection, const std::string& host) {
    return SSL_ctrl(connection, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str())) == 1;
}

std::string withoutBrackets(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// "GET /cdn-cgi/trace HTTP/1.1" with the Host, User-Agent and Connection lines. (Built by appends:
// GCC's optimiser sees overlapping copies in the same text built with operator+.)
std::string traceRequest(const TraceEndpoint& endpoint) {
    const bool literalIPv6 = endpoint.host.find(':') != std::string::npos;
    std::string request = "GET ";
    request.append(TraceEndpoint::kPath).append(" HTTP/1.1\r\nHost: ");
    if (literalIPv6) request.push_back('[');
    request.append(endpoint.host);
    if (literalIPv6) request.push_back(']');
    if (endpoint.port != kHTTPSPort) request.append(":").append(std::to_string(endpoint.port));
    request.append("\r\nUser-Agent: ").append(kUserAgent).append("\r\nConnection: close\r\n\r\n");
    return request;
}

}  // namespace

struct PhysicalTrace::Worker {
    Worker(platform::PathMonitor& pathMonitor, const platform::DNSConfiguration& dnsConfiguration, Options chosen)
        : monitor(pathMonitor), dns(dnsConfiguration), options(std::move(chosen)) {
        PhysicalNetwork::Options network;
        network.fallbackDNS = options.fallbackDNS;
        physical = std::make_unique<PhysicalNetwork>(monitor, dns, platform::SystemClock::shared(), network);
        DirectResolver::Options resolving;
        resolving.port = options.dnsPort;
        resolver = std::make_unique<DirectResolver>(*physical, dns, platform::SystemClock::shared(), resolving);
        thread = std::thread([this] {
            platform::nameThisThread("vorlane.trace");
            io->run();
        });
    }
    ~Worker() {
        keep.reset();
        io->stop();
        thread.join();
        // The probes' frames (and their sockets and timers) go with the loop, before the objects
        // they used.
        io.reset();
        resolver.reset();
        physical.reset();
    }

    // The monitor starts with the first probe, on the worker.
    void startMonitor() {
        if (started) return;
        started = true;
        try {
            physical->start();
        } catch (const std::system_error&) {
            // No interface is ever ready: each probe ends with no answer.
        }
    }

    asio::awaitable<std::optional<std::string>> exchange(TraceEndpoint endpoint);
    asio::awaitable<std::optional<std::string>> probe(TraceEndpoint endpoint);

    std::unique_ptr<platform::PathMonitor> ownMonitor;
    std::unique_ptr<platform::DNSConfiguration> ownDNS;
    platform::PathMonitor& monitor;
    const platform::DNSConfiguration& dns;
    Options options;
    std::unique_ptr<PhysicalNetwork> physical;
    std::unique_ptr<DirectResolver> resolver;
    std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>(1);
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep{io->get_executor()};
    bool started = false;  // worker thread only
    std::thread thread;
};

asio::awaitable<std::optional<std::string>> PhysicalTrace::Worker::probe(TraceEndpoint endpoint) {
    using namespace asio::experimental::awaitable_operators;
    startMonitor();
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer limit(executor, options.timeLimit);
    asio::error_code late;
    auto first = co_await (exchange(std::move(endpoint)) || limit.async_wait(asio::redirect_error(asio::use_awaitable, late)));
    if (first.index() == 0) co_return std::get<0>(std::move(first));
    co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> PhysicalTrace::Worker::exchange(TraceEndpoint endpoint) {
    try {
        const auto executor = co_await asio::this_coro::executor;
        // No physical interface: nothing is opened.
        const platform::InterfaceInfo interface = co_await physical->readyInterface();
        const std::string host = withoutBrackets(endpoint.host);
        std::vector<std::string> addresses{host};
        if (!Upstream::isIPLiteral(host)) addresses = co_await resolver->resolve(host, interface);

        asio::ssl::context tls(asio::ssl::context::tls_client);
        asio::error_code error;
        if (endpoint.authorityFile) {
            tls.load_verify_file(*endpoint.authorityFile, error);
        } else {
            tls.set_default_verify_paths(error);
        }
        if (error) co_return std::nullopt;
        tls.set_verify_mode(asio::ssl::verify_peer);

        for (const auto& address : addresses) {
            const auto ip = asio::ip::make_address(address, error);
            if (error) continue;
            const asio::ip::tcp::endpoint target(ip, endpoint.port);
            asio::ip::tcp::socket socket(executor);
            socket.open(target.protocol(), error);
            if (!error) error = platform::bindToInterface(socket.native_handle(), interface.name);
            if (error) continue;
            co_await socket.async_connect(target, asio::redirect_error(asio::use_awaitable, error));
            // Refused or unreachable ends the try at once; the next address is tried.
            if (error) continue;

            asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls);
            if (!Upstream::isIPLiteral(host) && !setServerName(stream.native_handle(), host)) co_return std::nullopt;
            stream.set_verify_callback(asio::ssl::host_name_verification(host));
            co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, error));
            // A certificate not valid for the host, or of an authority not trusted: no answer.
            if (error) co_return std::nullopt;

            const std::string request = traceRequest(endpoint);
            co_await asio::async_write(stream, asio::buffer(request), asio::redirect_error(asio::use_awaitable, error));
            std::string response;
            std::vector<char> chunk(options.readSize);
            for (;;) {
                const std::size_t got =
                    co_await stream.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
                response.append(chunk.data(), got);
                // The end of the stream, an error, or past the limit: read as far as it goes.
                if (error || response.size() > options.bodyLimit) break;
            }
            co_return PhysicalTrace::pageOf(response);
        }
        co_return std::nullopt;
    } catch (const std::exception&) {
        // No interface, or the name did not resolve over it.
        co_return std::nullopt;
    }
}

PhysicalTrace::PhysicalTrace(QObject* parent) : QObject(parent) {
    auto monitor = std::make_unique<platform::NetlinkPathMonitor>();
    auto dns = std::make_unique<platform::SystemDNSConfiguration>();
    worker_ = std::make_unique<Worker>(*monitor, *dns, Options{});
    worker_->ownMonitor = std::move(monitor);
    worker_->ownDNS = std::move(dns);
}

PhysicalTrace::PhysicalTrace(platform::PathMonitor& monitor, const platform::DNSConfiguration& dns, Options options,
                             QObject* parent)
    : QObject(parent), worker_(std::make_unique<Worker>(monitor, dns, std::move(options))) {}

PhysicalTrace::~PhysicalTrace() = default;

void PhysicalTrace::ask(const TraceEndpoint& endpoint, Done done) {
    Worker* worker = worker_.get();
    asio::co_spawn(*worker->io, worker->probe(endpoint),
                   [this, done = std::move(done)](std::exception_ptr, std::optional<std::string> page) mutable {
                       // Posted to this object: when it is gone first, Qt drops the call.
                       QMetaObject::invokeMethod(
                           this, [done = std::move(done), page = std::move(page)]() { done(page); }, Qt::QueuedConnection);
                   });
}

std::optional<std::string> PhysicalTrace::pageOf(std::string_view response) {
    const auto head = response.find(kHeadEnd);
    if (head == std::string_view::npos) return std::nullopt;
    const auto start = head + kHeadEnd.size();
    const auto next = response.find(kHeadEnd, start);
    return std::string(response.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
}

}  // namespace vorlane
