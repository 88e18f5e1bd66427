// System calls of the gateway per tunnel, counted from outside by strace (see
// bench/gateway_syscalls.sh, which runs both halves and divides by the number of tunnels).
//
//   bench_gateway_syscalls                      the gateway alone; prints its port, ends when
//                                               its standard input closes
//   bench_gateway_syscalls tunnels PORT N PAUSE one tunnel, PAUSE seconds (the tracer attaches),
//                                               then N tunnels one after another
//
// The gateway listens on 127.0.0.1 and serves CONNECT tunnels straight to 127.0.0.1 with the
// owner check a browser gateway makes (the holder of the client's socket looked up, then its
// user); its clients run on one single-threaded context per core. Each tunnel: CONNECT, its
// 200, one byte to a one-byte echo server and back, then the client closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>

#include "engine/gateway/HTTPGateway.h"
#include "engine/support/Blocking.h"
#include "engine/traffic/ProcessSocketOwners.h"
#include "engine/traffic/SOCKSConnection.h"
#include "platform/ProcessTable.h"
#include "testkit/LoopbackConnect.h"

namespace {

using vorlane::testkit::connectLoopback;

bool tunnel(std::uint16_t gatewayPort, std::uint16_t echoPort) {
    const int fd = connectLoopback(gatewayPort);
    if (fd < 0) return false;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::string request = "CONNECT 127.0.0.1:" + std::to_string(echoPort) + " HTTP/1.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string head;
    char buffer[512];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    char byte = 'x';
    const bool ok = head.starts_with("HTTP/1.1 200") && ::send(fd, &byte, 1, MSG_NOSIGNAL) == 1 &&
                    ::recv(fd, &byte, 1, 0) == 1;
    ::close(fd);
    return ok;
}

int tunnels(std::uint16_t gatewayPort, int count, double pause) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 256) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 1;
    const std::uint16_t echoPort = ntohs(address.sin_port);
    std::thread([listener] {
        for (;;) {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0) return;
            char byte = 0;
            if (::recv(connection, &byte, 1, 0) == 1) ::send(connection, &byte, 1, MSG_NOSIGNAL);
            ::close(connection);
        }
    }).detach();
    tunnel(gatewayPort, echoPort);  // the holder found once, by a scan
    std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    int ok = 0;
    for (int i = 0; i < count; ++i) ok += tunnel(gatewayPort, echoPort) ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the gateway's side closes too
    std::printf("%d of %d tunnels carried their byte\n", ok, count);
    return ok == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorlane;
    if (argc == 5 && std::strcmp(argv[1], "tunnels") == 0)
        return tunnels(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), std::atof(argv[4]));
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::unique_ptr<asio::io_context>> pool;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    asio::io_context io(1);
    auto work = asio::make_work_guard(io);
    asio::thread_pool blocking(2);
    ProcessSocketOwners peers;
    std::shared_ptr<HTTPGateway> gateway;

    HTTPGateway::Options options;
    for (int i = 0; i < threads; ++i) {
        auto& context = pool.emplace_back(std::make_unique<asio::io_context>(1));
        guards.emplace_back(context->get_executor());
        options.clientExecutors.push_back(context->get_executor());
    }
    // As a browser gateway decides: the holder when the quick look tells, else searched on the
    // blocking pool; then its user, against the one served (known beforehand, as the daemon's).
    const std::uint32_t user = ::getuid();
    auto allowed = [user](const std::optional<SocketOwner>& owner) { return owner && owner->userID == user; };
    options.authorize = [&](std::uint16_t clientPort) -> asio::awaitable<bool> {
        using Outcome = SocketOwnerLookup::Look::Outcome;
        // The namespace told once, as the daemon's gateways do.
        static const std::uint64_t network = platform::ProcessTable::system().network().value_or(0);
        auto ends = SocketEnds::loopback(clientPort, *gateway->boundPort(), true);
        ends.network = network;
        const auto look = peers.look(ends);
        if (look.outcome == Outcome::owner) co_return allowed(look.owner);
        if (look.outcome == Outcome::unknown || look.socket == 0) co_return false;
        auto check = [&peers, &allowed, socket = look.socket] { return allowed(peers.search(socket, true)); };
        co_return co_await onBlockingPool(blocking.get_executor(), std::move(check));
    };
    gateway = HTTPGateway::create(
        io.get_executor(), 0,
        [](const std::string& host, std::uint16_t port) -> std::variant<UpstreamTarget, std::string> {
            return UpstreamTarget::direct(host, port);
        },
        [](UpstreamTarget target) -> asio::awaitable<std::shared_ptr<StreamConnection>> {
            const auto& direct = std::get<UpstreamTarget::Direct>(target.value);
            auto connection = std::make_shared<SOCKSConnection>(co_await asio::this_coro::executor, direct.host,
                                                                direct.port, ConnectionParameters{});
            co_await connection->start();
            co_return connection;
        },
        std::move(options));
    gateway->start();
    std::vector<std::thread> running;
    running.emplace_back([&] { io.run(); });
    for (auto& context : pool) running.emplace_back([&context] { context->run(); });
    while (!gateway->boundPort()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("%u\n", *gateway->boundPort());
    std::fflush(stdout);

    char ignored[64];
    while (::read(0, ignored, sizeof ignored) > 0) {
    }
    gateway->stop();
    work.reset();
    guards.clear();
    io.stop();
    for (auto& context : pool) context->stop();
    for (auto& thread : running) thread.join();
    return 0;
}
