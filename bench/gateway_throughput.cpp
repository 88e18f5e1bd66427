// Bulk throughput of CONNECT tunnels through the local HTTP gateway, beside tinyproxy doing the
// same on the same machine, with a plain loopback transfer as the ceiling.
//
//   bench_gateway_throughput
//
// Each benchmark downloads from a bulk server on 127.0.0.1: one stream of 512 MiB, or 100
// concurrent streams of 8 MiB each. BM_Gateway's second argument is the number of threads that
// run the gateway's io_context (the owner's choice). `bytes_per_second` is the total over all streams;
// `middle_cpu_s_per_GiB` is the CPU time the relay in the middle (the gateway's threads, or the
// tinyproxy process) spent per GiB carried. Goal: the gateway at least as fast as tinyproxy, and
// for one stream at least 80% of the loopback ceiling.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>

#include "engine/gateway/HTTPGateway.h"
#include "engine/traffic/SOCKSConnection.h"

extern char** environ;

namespace {

using vorlane::HTTPGateway;
using vorlane::UpstreamTarget;

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kSingleBytes = std::size_t{512} << 20;
constexpr std::size_t kManyBytes = std::size_t{8} << 20;
constexpr int kManyStreams = 100;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

int listenLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1024) != 0) {
        throw std::runtime_error("cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

int connectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Every connection gets `bytes` and then the end of the stream. The size comes first: the
// client asks for it with one line ("<bytes>\n") so one server serves every benchmark.
class BulkServer {
public:
    BulkServer() : fd_(listenLoopback(port_)) {
        thread_ = std::thread([this] {
            for (;;) {
                const int connection = ::accept(fd_, nullptr, nullptr);
                if (connection < 0) return;
                std::thread([connection] { serve(connection); }).detach();
            }
        });
    }
    ~BulkServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    static void serve(int connection) {
        std::string line;
        char c = 0;
        while (::recv(connection, &c, 1, 0) == 1 && c != '\n') line += c;
        std::size_t left = std::stoull(line.empty() ? "0" : line);
        static const std::vector<char> data(kChunk, 'x');
        while (left > 0) {
            const ssize_t n = ::send(connection, data.data(), std::min(left, data.size()), MSG_NOSIGNAL);
            if (n <= 0) break;
            left -= static_cast<std::size_t>(n);
        }
        ::close(connection);
    }
    std::uint16_t port_ = 0;
    int fd_;
    std::thread thread_;
};

// One download: through a CONNECT proxy when `proxyPort` is set. Returns the bytes received.
std::size_t download(std::uint16_t serverPort, std::uint16_t proxyPort, std::size_t bytes) {
    const int fd = connectLoopback(proxyPort != 0 ? proxyPort : serverPort);
    if (fd < 0) return 0;
    std::vector<char> buffer(kChunk);
    if (proxyPort != 0) {
        const std::string request = "CONNECT 127.0.0.1:" + std::to_string(serverPort) + " HTTP/1.1\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer.data(), 1, 0);
            if (n <= 0) {
                ::close(fd);
                return 0;
            }
            head.push_back(buffer[0]);
        }
    }
    const std::string line = std::to_string(bytes) + "\n";
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::size_t received = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        received += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return received;
}

// CPU seconds of a set of threads, or of a process.
double threadCpu(const std::vector<pthread_t>& threads) {
    double total = 0;
    for (const auto thread : threads) {
        clockid_t clock;
        timespec spent{};
        if (pthread_getcpuclockid(thread, &clock) == 0 && clock_gettime(clock, &spent) == 0) {
            total += static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
        }
    }
    return total;
}

double processCpu(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15) ticks += std::stod(field);  // utime, stime
        if (index == 15) break;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The gateway in this process, on its own threads, tunnelling straight to 127.0.0.1.
class GatewayUnderTest {
public:
    explicit GatewayUnderTest(int threads) {
        HTTPGateway::Options options;
        for (int i = 0; i < threads; ++i) {
            auto& context = pool_.emplace_back(std::make_unique<asio::io_context>(1));
            guards_.emplace_back(context->get_executor());
            options.clientExecutors.push_back(context->get_executor());
        }
        gateway_ = HTTPGateway::create(
            io_.get_executor(), 0,
            [](const std::string& host, std::uint16_t port) -> std::variant<UpstreamTarget, std::string> {
                return UpstreamTarget::direct(host, port);
            },
            [](UpstreamTarget target) -> asio::awaitable<std::shared_ptr<vorlane::StreamConnection>> {
                const auto& direct = std::get<UpstreamTarget::Direct>(target.value);
                auto connection = std::make_shared<vorlane::SOCKSConnection>(
                    co_await asio::this_coro::executor, direct.host, direct.port, vorlane::ConnectionParameters{});
                co_await connection->start();
                co_return connection;
            },
            std::move(options));
        gateway_->start();
        threads_.emplace_back([this] { io_.run(); });
        for (auto& context : pool_) threads_.emplace_back([&context] { context->run(); });
        while (!gateway_->boundPort()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~GatewayUnderTest() {
        gateway_->stop();
        work_.reset();
        io_.stop();
        guards_.clear();
        for (auto& context : pool_) context->stop();
        for (auto& thread : threads_) thread.join();
    }
    std::uint16_t port() const { return *gateway_->boundPort(); }
    double cpu() {
        std::vector<pthread_t> handles;
        for (auto& thread : threads_) handles.push_back(thread.native_handle());
        return threadCpu(handles);
    }

private:
    std::vector<std::unique_ptr<asio::io_context>> pool_;  // one thread each: the clients; outlive io_
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
    asio::io_context io_;  // accepts and restarts
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::shared_ptr<HTTPGateway> gateway_;
    std::vector<std::thread> threads_;
};

class Tinyproxy {
public:
    Tinyproxy() {
        std::uint16_t port = 0;
        const int probe = listenLoopback(port);
        ::close(probe);
        port_ = port;
        config_ = "/tmp/bench-tinyproxy-" + std::to_string(getpid()) + ".conf";
        std::ofstream(config_) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 600\nMaxClients 1024\n"
                               << "LogLevel Critical\nAllow 127.0.0.1\n";
        std::vector<std::string> argv = {"tinyproxy", "-d", "-c", config_};
        std::vector<char*> pointers;
        for (auto& arg : argv) pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "tinyproxy", &actions, nullptr, pointers.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 500; ++i) {
            const int fd = connectLoopback(port_);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("tinyproxy did not start");
    }
    ~Tinyproxy() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::unlink(config_.c_str());
    }
    std::uint16_t port() const { return port_; }
    double cpu() const { return processCpu(pid_); }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::string config_;
};

BulkServer& server() {
    static BulkServer instance;
    return instance;
}

// Runs `streams` downloads at once per iteration and reports throughput and CPU per GiB.
template <typename CpuOf>
void transfer(benchmark::State& state, std::uint16_t proxyPort, int streams, std::size_t bytes, CpuOf cpuOf) {
    std::size_t total = 0;
    const double cpuBefore = cpuOf();
    for (auto _ : state) {
        std::atomic<std::size_t> received{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < streams; ++i) {
            clients.emplace_back([&] { received += download(server().port(), proxyPort, bytes); });
        }
        for (auto& client : clients) client.join();
        if (received != bytes * static_cast<std::size_t>(streams)) state.SkipWithError("a download came up short");
        total += received;
    }
    const double cpu = cpuOf() - cpuBefore;
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    state.counters["middle_cpu_s_per_GiB"] = total > 0 ? cpu / (static_cast<double>(total) / kGiB) : 0;
}

void BM_LoopbackCeiling(benchmark::State& state) {
    transfer(state, 0, static_cast<int>(state.range(0)), state.range(0) == 1 ? kSingleBytes : kManyBytes, [] { return 0.0; });
}

void BM_Gateway(benchmark::State& state) {
    GatewayUnderTest gateway(static_cast<int>(state.range(1)));
    transfer(state, gateway.port(), static_cast<int>(state.range(0)), state.range(0) == 1 ? kSingleBytes : kManyBytes,
             [&] { return gateway.cpu(); });
}

void BM_Tinyproxy(benchmark::State& state) {
    Tinyproxy proxy;
    transfer(state, proxy.port(), static_cast<int>(state.range(0)), state.range(0) == 1 ? kSingleBytes : kManyBytes,
             [&] { return proxy.cpu(); });
}

BENCHMARK(BM_LoopbackCeiling)->Arg(1)->Arg(kManyStreams)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Gateway)->Args({1, 1})->Args({1, 4})->Args({kManyStreams, 1})->Args({kManyStreams, 4})->Args({kManyStreams, 8})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Tinyproxy)->Arg(1)->Arg(kManyStreams)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
