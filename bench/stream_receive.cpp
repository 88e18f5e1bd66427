// What a SOCKSConnection costs over the socket it wraps: a peer on 127.0.0.1 sends 64 MiB and
// closes; the reader takes it in receives of at most 65536 bytes (the relays' chunk size),
// either through SOCKSConnection (on a context made for one thread, as the engine's connection
// loops are, each receive runs inline in the reading coroutine) or from a plain Asio socket in
// the same coroutine style. `bytes_per_second` per transfer; goal: the connection within 10% of
// the plain socket.
// Measured figures: bench/results/stream_receive.md.
//
//   bench_stream_receive
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "engine/traffic/SOCKSConnection.h"

namespace {

constexpr std::size_t kTransfer = 64u << 20;
constexpr std::size_t kChunk = 65536;

// Accepts connections one after another and sends each kTransfer bytes, then closes it.
class BulkSender {
public:
    BulkSender() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        ::bind(listener_, generic, length);
        ::listen(listener_, 4);
        ::getsockname(listener_, generic, &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            const std::vector<char> chunk(kChunk, 'x');
            while (true) {
                const int client = ::accept(listener_, nullptr, nullptr);
                if (client < 0) return;
                for (std::size_t sent = 0; sent < kTransfer;) {
                    const auto n = ::send(client, chunk.data(), std::min(kChunk, kTransfer - sent), MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<std::size_t>(n);
                }
                ::close(client);
            }
        });
    }
    ~BulkSender() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

BulkSender& sender() {
    static BulkSender instance;
    return instance;
}

void BM_SOCKSConnectionReceive(benchmark::State& state) {
    asio::io_context io(1);
    for (auto _ : state) {
        std::size_t received = 0;
        auto connection = std::make_shared<vorlane::SOCKSConnection>(io.get_executor(), "127.0.0.1", sender().port(),
                                                                     vorlane::ConnectionParameters{});
        auto transfer = [&]() -> asio::awaitable<void> {
            co_await connection->start();
            while (true) {
                auto result = co_await connection->receive(kChunk);
                received += result.data.size();
                if (result.isComplete) break;
            }
            connection->cancel();
        };
        asio::co_spawn(io, transfer, asio::detached);
        io.restart();
        io.run();
        if (received != kTransfer) state.SkipWithError("short transfer");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTransfer));
}
BENCHMARK(BM_SOCKSConnectionReceive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainSocketReceive(benchmark::State& state) {
    asio::io_context io(1);
    for (auto _ : state) {
        std::size_t received = 0;
        auto transfer = [&]() -> asio::awaitable<void> {
            asio::ip::tcp::socket socket(io);
            co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), sender().port()}, asio::use_awaitable);
            std::vector<std::uint8_t> buffer;
            while (true) {
                buffer.resize(kChunk);  // a fresh buffer per receive, as the connection hands out
                std::error_code error;
                const auto count = co_await socket.async_read_some(
                    asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
                received += count;
                if (error) break;
            }
        };
        asio::co_spawn(io, transfer, asio::detached);
        io.restart();
        io.run();
        if (received != kTransfer) state.SkipWithError("short transfer");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTransfer));
}
BENCHMARK(BM_PlainSocketReceive)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
