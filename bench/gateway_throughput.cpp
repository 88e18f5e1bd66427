// Bulk throughput of CONNECT tunnels through the local HTTP gateway, beside tinyproxy doing the
// same on the same machine, with a direct loopback stream as the ceiling.
//
//   bench_gateway_throughput
//
// Each benchmark moves bytes between a client and a bulk server on 127.0.0.1, downloading
// (server to client) or uploading (client to server): one stream of 512 MiB, 8 concurrent streams
// of 64 MiB, or 100 of 8 MiB. The gateway's clients run on one single-threaded context per core.
// `bytes_per_second` is the total over all streams; `middle_cpu_s_per_GiB` is the CPU time the
// relay in the middle (the gateway's threads, or the tinyproxy process) spent per GiB carried;
// `ratio_to_direct` compares each proxied transfer with the same one made directly just before.
// Goals, as ratios to the direct stream of the same run: one tunnel at least 0.90 both ways,
// 8 tunnels at least 0.5; and never slower than tinyproxy. BM_MinimalRelay is the yardstick
// for the relay itself: the least a CONNECT relay can do (a blocking thread per direction
// splicing through a 1 MiB pipe), so a gap to direct that it shows too is the machine's.
//
// Placement: every thread (bulk server, clients, the relay in the middle) may run on any core the
// process may use, so run it under `taskset -c 2-7` as the other benchmarks are. With
// VORLANE_BENCH_STAGE_CORES=S,M,C each stage has one core of its own, the same in every arm
// (see transfer() for the counters that say where each arm's time goes).
//
// BM_MinimalRelayPipelined asks whether filling a pipe while it drains lifts a relay to 0.90:
// per direction two threads share one 1 MiB pipe, one splicing from the socket into it, one from
// it into the other socket. They splice without blocking and wait in poll(), because a blocking
// splice keeps the pipe locked while it sleeps on its socket: the two threads then take turns
// instead of overlapping, and a fill asleep on a quiet socket holds the bytes already in the pipe
// from the drain for ever (a first version hung with the request line of the first tunnel
// in the pipe, the drain waiting for the fill's lock). With
// VORLANE_BENCH_STAGE_CORES=S,M,C,D its filling threads run on M and its draining ones on D, a
// fourth core that no other arm uses; with S,M,C all its threads share M.
//
// BM_FirstByte*: the time from a new connection to the first byte of the destination's answer,
// through a new tunnel (CONNECT, its 200, one byte out and its echo), each sample beside a direct
// connection doing the same, reported as p50/p99 and the median added to the direct time. The
// gateway answers with the owner check on (argument 1: the connecting process looked up as a
// browser gateway's route does) or off. Goal: under 150 µs added at p50 with the check on.
// BM_FirstByteMinimalProxy is the yardstick: a thread per connection, one read of the head, a
// blocking connect and a poll() loop, so what it adds is the machine's (four more wake-ups).
// BM_FirstByteDaemonGateway runs the same exchanges through a browser gateway of the real
// daemon (started from this build, the clients' program folder the route's app): what a
// browser meets through the daemon, with the same goal beside the gateway alone, run with the
// owner check on (VORLANE_BENCH_DAEMON names another daemon program, an older build say, to
// compare in the same run). Run the arms alternated, one program run each, for example
//   for r in 1 2 3 4 5 6; do for arm in 'Gateway/owner_check:1' DaemonGateway MinimalProxy; do
//     taskset -c 2-7 bench_gateway_throughput --benchmark_filter="BM_FirstByte$arm"; done; done
// The clients run in a process of their own, as a browser does (this program started again),
// with a handful of descriptors; VORLANE_BENCH_CLIENTS=here runs them in the gateway's process
// as before, where the owner check meets the gateway's many descriptors. The echo server runs
// in a process of its own too (the program started again), so that every arm meets three
// processes, as the daemon's arm must; VORLANE_BENCH_ECHO=here keeps it in the gateway's
// process as before, which spares the gateway alone the switches between processes. Run as root, the
// program first enters a network namespace of its own (loopback up, local ports 1024-65535),
// so that every run meets the same empty socket tables and port range whatever the machine's
// namespace holds; VORLANE_BENCH_HOST_NETWORK=1 keeps it in the namespace it was started in.
//
// Measured figures and what they showed: bench/results/gateway_throughput.md.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>

#include "engine/control/ControlClient.h"
#include "engine/gateway/HTTPGateway.h"
#include "engine/model/EngineState.h"
#include "engine/support/Blocking.h"
#include "engine/traffic/ProcessSocketOwners.h"
#include "engine/traffic/SOCKSConnection.h"
#include "platform/AtomicFile.h"
#include "testkit/ExtensionConfigText.h"
#include "testkit/LoopbackConnect.h"
#include "testkit/Subprocess.h"
#include "testkit/TemporaryFolder.h"

extern char** environ;

namespace {

using vorlane::HTTPGateway;
using vorlane::UpstreamTarget;

constexpr std::size_t kChunk = 1 << 20;
constexpr int kManyStreams = 100;

// The bytes each of `streams` concurrent streams carries.
std::size_t bytesPerStream(int streams) {
    if (streams == 1) return std::size_t{512} << 20;
    if (streams <= 8) return std::size_t{64} << 20;
    return std::size_t{8} << 20;
}

enum Direction : int { kDownload = 0, kUpload = 1 };
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// The calling thread's CPU time, and the time it spent runnable but waiting for a core
// (/proc/thread-self/schedstat), in seconds.
struct ThreadTimes {
    double cpu = 0;
    double waited = 0;
    static ThreadTimes now() {
        ThreadTimes times;
        timespec spent{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
        times.cpu = static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
        unsigned long long running = 0, waiting = 0;
        if (FILE* stat = std::fopen("/proc/thread-self/schedstat", "r")) {
            if (std::fscanf(stat, "%llu %llu", &running, &waiting) != 2) waiting = 0;
            std::fclose(stat);
        }
        times.waited = static_cast<double>(waiting) / 1e9;
        return times;
    }
};

// What the two ends of the transfers (the bulk server's and the clients' threads) spent: CPU,
// time waiting for a core, and time alive. Read around each set of transfers.
struct EndsMeter {
    std::atomic<double> cpu{0};
    std::atomic<double> waited{0};
    std::atomic<double> alive{0};
    void add(const ThreadTimes& start, std::chrono::steady_clock::time_point born) {
        const auto end = ThreadTimes::now();
        cpu += end.cpu - start.cpu;
        waited += end.waited - start.waited;
        alive += std::chrono::duration<double>(std::chrono::steady_clock::now() - born).count();
    }
};
// Whether the transfers under way go through a proxy (the arms run one after the other): the
// ends name their threads after it.
std::atomic<bool> proxiedArm{false};

EndsMeter& ends() {
    static EndsMeter meter;
    return meter;
}

// Where each stage runs. By default every thread may run on any core the process may use (as
// taskset gave them). With VORLANE_BENCH_STAGE_CORES=S,M,C the bulk server's threads run on
// core S, the relay in the middle on core M and the clients on core C, in every arm alike: the
// direct stream gets two cores of its own and a proxied one three, one per stage. An optional
// fourth core, S,M,C,D, is used only by the pipelined minimal relay: the thread of each
// direction that drains its pipe into the socket runs there, the one that fills it on M.
struct StageCores {
    int server = -1, middle = -1, client = -1;
    int drain = -1;  // the pipelined relay's draining threads; -1: on `middle` with the others
};
const StageCores& stageCores() {
    static const StageCores cores = [] {
        StageCores parsed;
        if (const char* text = std::getenv("VORLANE_BENCH_STAGE_CORES")) {
            const int fields =
                std::sscanf(text, "%d,%d,%d,%d", &parsed.server, &parsed.middle, &parsed.client, &parsed.drain);
            if (fields < 3) parsed = {};
            if (fields == 3) parsed.drain = parsed.middle;
        }
        return parsed;
    }();
    return cores;
}
// Also names the thread after its stage, so that a profile (perf report --sort comm) splits by stage.
void placeThread(pthread_t thread, int core, const char* stage) {
    pthread_setname_np(thread, stage);
    if (core < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    pthread_setaffinity_np(thread, sizeof set, &set);
}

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

// A listener on 127.0.0.1 whose own thread hands every accepted connection to `serve` (which
// owns it from then on) until the listener is destroyed.
class LoopbackAcceptLoop {
public:
    explicit LoopbackAcceptLoop(std::function<void(int)> serve) : fd_(listenLoopback(port_)) {
        thread_ = std::thread([this, serve = std::move(serve)] {
            for (;;) {
                const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) return;
                serve(connection);
            }
        });
    }
    ~LoopbackAcceptLoop() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_ = 0;
    int fd_;
    std::thread thread_;
};

using vorlane::testkit::connectLoopback;

// Every connection gets `bytes` and then the end of the stream. The size comes first: the
// client asks for it with one line ("<bytes>\n") so one server serves every benchmark. An
// upload asks with "u<bytes>\n": the server reads that many bytes, then answers with one byte.
class BulkServer {
public:
    std::uint16_t port() const { return accepts_.port(); }

private:
    static void serve(int connection) {
        placeThread(pthread_self(), stageCores().server, proxiedArm ? "proxied-server" : "direct-server");
        const auto born = std::chrono::steady_clock::now();
        const auto start = ThreadTimes::now();
        std::string line;
        char c = 0;
        while (::recv(connection, &c, 1, 0) == 1 && c != '\n') line += c;
        const bool upload = !line.empty() && line.front() == 'u';
        if (upload) line.erase(0, 1);
        std::size_t left = std::stoull(line.empty() ? "0" : line);
        if (upload) {
            std::vector<char> buffer(kChunk);
            while (left > 0) {
                const ssize_t n = ::recv(connection, buffer.data(), std::min(left, buffer.size()), 0);
                if (n <= 0) break;
                left -= static_cast<std::size_t>(n);
            }
            // Counted before the answer: the client's measurement ends with it.
            ends().add(start, born);
            if (left == 0) ::send(connection, "k", 1, MSG_NOSIGNAL);
            ::close(connection);
            return;
        }
        static const std::vector<char> data(kChunk, 'x');
        while (left > 0) {
            const ssize_t n = ::send(connection, data.data(), std::min(left, data.size()), MSG_NOSIGNAL);
            if (n <= 0) break;
            left -= static_cast<std::size_t>(n);
        }
        ends().add(start, born);
        ::close(connection);
    }
    LoopbackAcceptLoop accepts_{[](int connection) { std::thread([connection] { serve(connection); }).detach(); }};
};

// One download or upload: through a CONNECT proxy when `proxyPort` is set. Returns the bytes
// carried.
std::size_t carry(std::uint16_t serverPort, std::uint16_t proxyPort, std::size_t bytes, Direction direction) {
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
    // GCC 12 at -O3 takes this concatenation for an overlapping memcpy of about 2^63 bytes
    // (-Wrestrict on operator+ of a literal and a string, GCC bug 105651); the operands are
    // distinct strings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    const std::string line = (direction == kUpload ? "u" : "") + std::to_string(bytes) + "\n";
#pragma GCC diagnostic pop
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    if (direction == kUpload) {
        std::size_t sent = 0;
        while (sent < bytes) {
            const ssize_t n = ::send(fd, buffer.data(), std::min(bytes - sent, buffer.size()), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        char answer = 0;
        const bool confirmed = ::recv(fd, &answer, 1, 0) == 1;
        ::close(fd);
        return confirmed ? sent : 0;
    }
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
    // `ownerCheck`: each client is let in only after its process is looked up, as a browser
    // gateway does.
    explicit GatewayUnderTest(int threads, bool ownerCheck = false) {
        HTTPGateway::Options options;
        for (int i = 0; i < threads; ++i) {
            auto& context = pool_.emplace_back(std::make_unique<asio::io_context>(1));
            guards_.emplace_back(context->get_executor());
            options.clientExecutors.push_back(context->get_executor());
        }
        if (ownerCheck) {
            // As the daemon does: answered on the client's strand when the quick look tells,
            // else searched on a pool for blocking work.
            options.authorize = [this](std::uint16_t clientPort) -> asio::awaitable<bool> {
                static const std::string self = std::filesystem::canonical("/proc/self/exe").string();
                // The daemon compares the user with the ones it serves, known beforehand.
                static const std::uint32_t user = ::getuid();
                using Outcome = vorlane::SocketOwnerLookup::Look::Outcome;
                auto admits = [](const std::optional<vorlane::SocketOwner>& owner) {
                    return owner && owner->path == self && owner->userID == user;
                };
                static const std::uint64_t network = vorlane::platform::ProcessTable::system().network().value_or(0);
                auto ends = vorlane::SocketEnds::loopback(clientPort, *gateway_->boundPort(), true);
                ends.network = network;
                const auto look = peers_.look(ends);
                if (look.outcome == Outcome::owner) co_return admits(look.owner);
                if (look.outcome == Outcome::unknown || look.socket == 0) co_return false;
                auto check = [this, socket = look.socket, admits] { return admits(peers_.search(socket, true)); };
                co_return co_await vorlane::onBlockingPool(blocking_.get_executor(), std::move(check));
            };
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
        for (auto& thread : threads_) placeThread(thread.native_handle(), stageCores().middle, "gateway");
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
    asio::thread_pool blocking_{2};  // owner checks
    std::shared_ptr<HTTPGateway> gateway_;
    std::vector<std::thread> threads_;
    vorlane::ProcessSocketOwners peers_;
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
        if (pid_ > 0 && stageCores().middle >= 0) {
            // Before it listens, so that every thread it starts inherits the core.
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(stageCores().middle, &set);
            sched_setaffinity(pid_, sizeof set, &set);
        }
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

// The CPU time the calling thread has used.
double threadCpu() {
    timespec spent{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
    return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

// The start of a splice relay's tunnel: the CONNECT head read byte by byte (nothing of the
// stream is taken with it), the destination's loopback port connected, both sockets without
// delay, and the 200 sent. The upstream socket, or -1.
int openSpliceTunnel(int client) {
    std::string head;
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(client, &c, 1, 0) == 1) head += c;
    const auto colon = head.find(':');
    const int upstream = colon == std::string::npos ? -1 : connectLoopback(static_cast<std::uint16_t>(std::atoi(head.c_str() + colon + 1)));
    if (upstream < 0) return -1;
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    static constexpr char kEstablished[] = "HTTP/1.1 200 OK\r\n\r\n";
    ::send(client, kEstablished, sizeof kEstablished - 1, MSG_NOSIGNAL);
    return upstream;
}

// The least a CONNECT relay can do, as a yardstick beside the gateway: a blocking thread per
// direction splicing through a 1 MiB pipe, no limits, no checks, no pools.
class MinimalSpliceRelay {
public:
    std::uint16_t port() const { return accepts_.port(); }
    // The CPU time of the tunnels, once those under way have ended (a tunnel's threads finish
    // just after its client has seen the end of the stream).
    double cpu() const {
        while (active_ > 0) std::this_thread::yield();
        return spent_.load();
    }

private:
    static void tunnel(int client) {
        const int upstream = openSpliceTunnel(client);
        if (upstream >= 0) {
            std::thread up([&] {
                placeThread(pthread_self(), stageCores().middle, "minimal-relay");
                pump(client, upstream);
                spent_ += threadCpu();
            });
            pump(upstream, client);
            up.join();
            ::close(upstream);
        }
        ::close(client);
        spent_ += threadCpu();
    }
    static void pump(int from, int to) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
        for (;;) {
            ssize_t held = ::splice(from, nullptr, ends[1], nullptr, 1 << 20, SPLICE_F_MOVE);
            if (held <= 0) break;
            while (held > 0) {
                const ssize_t moved = ::splice(ends[0], nullptr, to, nullptr, static_cast<std::size_t>(held), SPLICE_F_MOVE);
                if (moved <= 0) break;
                held -= moved;
            }
            if (held > 0) break;
        }
        ::shutdown(to, SHUT_WR);
        ::close(ends[0]);
        ::close(ends[1]);
    }
    static inline std::atomic<double> spent_{0};
    static inline std::atomic<int> active_{0};
    LoopbackAcceptLoop accepts_{[](int client) {
        ++active_;
        std::thread([client] {
            placeThread(pthread_self(), stageCores().middle, "minimal-relay");
            tunnel(client);
            --active_;
        }).detach();
    }};
};

// The minimal relay again, but filling each pipe while it drains: per direction two blocking
// threads share one 1 MiB pipe, one splicing from the socket into the pipe (as much as the pipe
// has room for) and one splicing from the pipe into the other socket, so that receiving from one
// connection and sending on the other run at once, on two cores when there are two. It is the
// yardstick of a relay that pipelines as well as splicing can: two context switches in flight
// per direction instead of none, and the pipe never standing empty while data waits.
class PipelinedSpliceRelay {
public:
    std::uint16_t port() const { return accepts_.port(); }
    // Splice calls that filled and drained the pipes, and poll() calls, since the relay began.
    struct Calls {
        long fills, drains, polls;
    };
    static Calls calls() { return {fills_.load(), drains_.load(), polls_.load()}; }
    // As MinimalSpliceRelay::cpu(): every thread of the tunnels, once those under way have ended.
    double cpu() const {
        while (active_ > 0) std::this_thread::yield();
        return spent_.load();
    }

private:
    // A thread of the tunnel, placed and counted.
    template <typename Work>
    static std::thread relayThread(int core, const char* stage, Work work) {
        ++active_;
        return std::thread([core, stage, work] {
            placeThread(pthread_self(), core, stage);
            work();
            spent_ += threadCpu();
            --active_;
        });
    }
    static void tunnel(int client) {
        const int upstream = openSpliceTunnel(client);
        if (upstream >= 0) {
            int up[2] = {-1, -1}, down[2] = {-1, -1};
            if (::pipe2(up, O_CLOEXEC) == 0 && ::pipe2(down, O_CLOEXEC) == 0) {
                ::fcntl(up[1], F_SETPIPE_SZ, 1 << 20);
                ::fcntl(down[1], F_SETPIPE_SZ, 1 << 20);
                // SPLICE_F_NONBLOCK spares only the pipe; the sockets' own flag spares the socket.
                for (const int socket : {client, upstream}) ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
                const int fillCore = stageCores().middle, drainCore = stageCores().drain;
                std::thread threads[] = {
                    relayThread(fillCore, "pipelined-fill", [&] { fill(client, up[1]); }),
                    relayThread(drainCore, "pipelined-drain", [&] { drain(up[0], upstream, client); }),
                    relayThread(fillCore, "pipelined-fill", [&] { fill(upstream, down[1]); }),
                    relayThread(drainCore, "pipelined-drain", [&] { drain(down[0], client, upstream); }),
                };
                for (auto& thread : threads) thread.join();
            }
            for (const int end : {up[0], up[1], down[0], down[1]})
                if (end >= 0) ::close(end);
            ::close(upstream);
        }
        ::close(client);
    }
    // Both threads of a direction splice without blocking and wait in poll() instead: a blocking
    // splice holds the pipe's lock while it sleeps on its socket (for data to read, or for room
    // to send), so the other thread could not touch the pipe meanwhile, and a fill asleep on a
    // quiet socket would keep the drain from the bytes already in the pipe, for ever if the other
    // end waits for them. Returns whether both descriptors are ready for `events`.
    static bool await(int socket, short socketEvents, int pipeEnd, short pipeEvents) {
        pollfd ends[2] = {{socket, socketEvents, 0}, {pipeEnd, pipeEvents, 0}};
        for (auto& end : ends) {
            polls_.fetch_add(1, std::memory_order_relaxed);
            if (::poll(&end, 1, -1) < 0 && errno != EINTR) return false;
        }
        return true;
    }
    // Socket to pipe until the end of the stream, then closes the pipe's writing end so that
    // the drain sees it.
    static void fill(int from, int& pipeIn) {
        // A drain that gave up closes its end: the splice then fails with EPIPE, not a signal.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        for (;;) {
            const ssize_t held = ::splice(from, nullptr, pipeIn, nullptr, 1 << 20, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            fills_.fetch_add(1, std::memory_order_relaxed);
            if (held > 0) continue;
            if (held == 0 || errno != EAGAIN || !await(from, POLLIN, pipeIn, POLLOUT)) break;
        }
        ::close(pipeIn);
        pipeIn = -1;
    }
    // Pipe to socket until the filling end is closed and the pipe empty; then the end of the
    // stream goes on. If the socket fails, the pipe's reading end is closed (the fill stops) and
    // the socket it fills from is shut for reading.
    static void drain(int& pipeOut, int to, int from) {
        for (;;) {
            const ssize_t moved = ::splice(pipeOut, nullptr, to, nullptr, 1 << 20, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            drains_.fetch_add(1, std::memory_order_relaxed);
            if (moved > 0) continue;
            if (moved == 0) {
                ::shutdown(to, SHUT_WR);
                return;
            }
            if (errno != EAGAIN || !await(to, POLLOUT, pipeOut, POLLIN)) break;
        }
        ::shutdown(from, SHUT_RD);
        ::close(pipeOut);
        pipeOut = -1;
    }
    static inline std::atomic<double> spent_{0};
    static inline std::atomic<int> active_{0};
    static inline std::atomic<long> fills_{0}, drains_{0}, polls_{0};
    LoopbackAcceptLoop accepts_{[](int client) {
        ++active_;
        std::thread([client] {
            placeThread(pthread_self(), stageCores().middle, "pipelined-relay");
            tunnel(client);
            spent_ += threadCpu();
            --active_;
        }).detach();
    }};
};

BulkServer& server() {
    static BulkServer instance;
    return instance;
}

// `streams` transfers at once; the seconds they took, or a negative value when one came up short.
double timedTransfers(std::uint16_t proxyPort, int streams, Direction direction) {
    const std::size_t bytes = bytesPerStream(streams);
    std::atomic<std::size_t> carried{0};
    std::vector<std::thread> clients;
    proxiedArm = proxyPort != 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < streams; ++i) {
        clients.emplace_back([&] {
            placeThread(pthread_self(), stageCores().client, proxyPort != 0 ? "proxied-client" : "direct-client");
            const auto born = std::chrono::steady_clock::now();
            const auto times = ThreadTimes::now();
            carried += carry(server().port(), proxyPort, bytes, direction);
            ends().add(times, born);
        });
    }
    for (auto& client : clients) client.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return carried == bytes * static_cast<std::size_t>(streams) ? took.count() : -1;
}

// Runs `streams` transfers at once per iteration and reports throughput and CPU per GiB. The
// state's arguments: the number of streams, then the direction. Through a proxy, each iteration
// also runs the same transfers directly right before, and `ratio_to_direct` is the proxy's
// throughput over the direct one's: on a busy machine only side-by-side figures compare.
//
// Where the time goes, for both arms of a proxied benchmark:
//   cpu_s_per_GiB         all stages (server, clients, and the relay in the middle) per GiB
//   direct_cpu_s_per_GiB  the server and clients of the direct transfers per GiB
//   cpu_ratio             direct_cpu_s_per_GiB / cpu_s_per_GiB: the throughput ratio to expect
//                         where every stage has to share the same busy cores
//   waited, direct_waited the share of the server's and clients' lives spent runnable but
//                         waiting for a core: far above 0 means the machine is busy, and the
//                         ratio tells more about the CPU each arm costs than about the relay
template <typename CpuOf>
void transfer(benchmark::State& state, std::uint16_t proxyPort, CpuOf cpuOf) {
    const int streams = static_cast<int>(state.range(0));
    const auto direction = static_cast<Direction>(state.range(1));
    double direct = 0, through = 0, cpu = 0;
    double directEnds = 0, directWaited = 0, directAlive = 0, throughEnds = 0, throughWaited = 0, throughAlive = 0;
    auto endsOf = [](auto run, double& cpuSum, double& waitedSum, double& aliveSum) {
        auto& meter = ends();
        const double cpuBefore = meter.cpu, waitedBefore = meter.waited, aliveBefore = meter.alive;
        const double seconds = run();
        cpuSum += meter.cpu - cpuBefore;
        waitedSum += meter.waited - waitedBefore;
        aliveSum += meter.alive - aliveBefore;
        return seconds;
    };
    for (auto _ : state) {
        if (proxyPort != 0) {
            const double seconds = endsOf([&] { return timedTransfers(0, streams, direction); }, directEnds,
                                          directWaited, directAlive);
            if (seconds < 0) state.SkipWithError("a direct transfer came up short");
            direct += seconds;
        }
        const double cpuBefore = cpuOf();
        const double seconds = endsOf([&] { return timedTransfers(proxyPort, streams, direction); }, throughEnds,
                                      throughWaited, throughAlive);
        cpu += cpuOf() - cpuBefore;
        if (seconds < 0) state.SkipWithError("a transfer came up short");
        through += seconds;
        state.SetIterationTime(seconds);
    }
    const double total = static_cast<double>(bytesPerStream(streams)) * streams * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    if (total <= 0) return;
    const double gib = total / kGiB;
    state.counters["middle_cpu_s_per_GiB"] = cpu / gib;
    state.counters["cpu_s_per_GiB"] = (throughEnds + cpu) / gib;
    if (throughAlive > 0) state.counters["waited"] = throughWaited / throughAlive;
    if (proxyPort != 0 && through > 0) {
        state.counters["ratio_to_direct"] = direct / through;
        state.counters["direct_cpu_s_per_GiB"] = directEnds / gib;
        if (throughEnds + cpu > 0) state.counters["cpu_ratio"] = directEnds / (throughEnds + cpu);
        if (directAlive > 0) state.counters["direct_waited"] = directWaited / directAlive;
    }
}

// Answers each connection's first byte with one byte, then closes it; one connection at a time.
class EchoOneByteServer {
public:
    std::uint16_t port() const { return accepts_.port(); }

private:
    LoopbackAcceptLoop accepts_{[](int connection) {
        char byte = 0;
        if (::recv(connection, &byte, 1, 0) == 1) ::send(connection, &byte, 1, MSG_NOSIGNAL);
        ::close(connection);
    }};
};

constexpr const char* kEchoFlag = "--first-byte-echo";

// The echo server in a process of its own (this program started again with kEchoFlag), as a
// browser's server is never in its proxy's process: every arm then meets the same three
// processes (client, proxy, server), the daemon's included. It runs until this object goes.
class EchoApart {
public:
    EchoApart() {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe for the echo server");
        char self[] = "/proc/self/exe";
        std::string flag = kEchoFlag;
        char* argv[] = {self, flag.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        const int spawned = posix_spawn(&pid_, self, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        input_ = toChild[1];
        std::string line;
        char c = 0;
        while (spawned == 0 && ::read(fromChild[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(fromChild[0]);
        port_ = static_cast<std::uint16_t>(std::atoi(line.c_str()));
        if (port_ == 0) throw std::runtime_error("the echo server did not start");
    }
    ~EchoApart() {
        ::close(input_);  // the server ends when its input does
        ::waitpid(pid_, nullptr, 0);
    }
    std::uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::uint16_t port_ = 0;
};

// The echo server's process: writes its port as one line, then serves until its input closes.
int firstByteEcho() {
    EchoOneByteServer echo;
    std::printf("%u\n", echo.port());
    std::fflush(stdout);
    char byte = 0;
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
}

// Whether the echo server shares this process (VORLANE_BENCH_ECHO=here) instead of running in
// one of its own.
bool echoHere() {
    const char* where = std::getenv("VORLANE_BENCH_ECHO");
    return where && std::strcmp(where, "here") == 0;
}

// Microseconds from connect() to the echoed byte; through a CONNECT tunnel when `proxyPort` is
// set. Negative when the exchange failed.
double firstByte(std::uint16_t serverPort, std::uint16_t proxyPort) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = connectLoopback(proxyPort != 0 ? proxyPort : serverPort);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    bool ok = true;
    if (proxyPort != 0) {
        const std::string request = "CONNECT 127.0.0.1:" + std::to_string(serverPort) + " HTTP/1.1\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string head;
        char buffer[512];
        while (ok && head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) ok = false;
            else head.append(buffer, static_cast<std::size_t>(n));
        }
        ok = ok && head.starts_with("HTTP/1.") && head.compare(8, 5, " 200 ") == 0;
    }
    char byte = 'x';
    ok = ok && ::send(fd, &byte, 1, MSG_NOSIGNAL) == 1 && ::recv(fd, &byte, 1, 0) == 1;
    const auto end = std::chrono::steady_clock::now();
    ::close(fd);
    return ok ? std::chrono::duration<double, std::micro>(end - start).count() : -1;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(index), values.end());
    return values[index];
}

constexpr int kFirstByteSamples = 2000;
constexpr const char* kClientFlag = "--first-byte-client";

// `count` pairs of samples, a direct one and one through the tunnel, written to `out` as
// 2 * count doubles (direct, tunnel, direct, ...). Stops early at a failed exchange.
void samplePairs(std::uint16_t echoPort, std::uint16_t proxyPort, int count, std::vector<double>& out) {
    for (int i = 0; i < count; ++i) {
        const double plain = firstByte(echoPort, 0);
        const double through = firstByte(echoPort, proxyPort);
        if (plain < 0 || through < 0) return;
        out.push_back(plain);
        out.push_back(through);
    }
}

// The client of the first-byte benchmarks, run in a process of its own as a browser is (the
// program started again with kClientFlag): its samples go to its standard output.
int firstByteClient(char** argv) {
    std::vector<double> samples;
    samplePairs(static_cast<std::uint16_t>(std::atoi(argv[2])), static_cast<std::uint16_t>(std::atoi(argv[3])),
                std::atoi(argv[4]), samples);
    const auto* bytes = reinterpret_cast<const char*>(samples.data());
    std::size_t left = samples.size() * sizeof(double);
    while (left > 0) {
        const ssize_t n = ::write(1, bytes, left);
        if (n <= 0) return 1;
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Whether the clients share the gateway's process (VORLANE_BENCH_CLIENTS=here) instead of
// running in one of their own.
bool clientsHere() {
    const char* where = std::getenv("VORLANE_BENCH_CLIENTS");
    return where && std::strcmp(where, "here") == 0;
}

// The samples of a client process started for them; empty when it could not run.
std::vector<double> samplePairsApart(std::uint16_t echoPort, std::uint16_t proxyPort, int count) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return {};
    std::vector<std::string> argv = {"/proc/self/exe", kClientFlag, std::to_string(echoPort), std::to_string(proxyPort),
                                     std::to_string(count)};
    std::vector<char*> pointers;
    for (auto& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], 1);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(channel[1]);
    std::vector<double> samples;
    if (spawned == 0) {
        std::vector<char> bytes;
        char buffer[65536];
        for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
        samples.resize(bytes.size() / sizeof(double));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(double));
        ::waitpid(pid, nullptr, 0);
    }
    ::close(channel[0]);
    return samples;
}

// Samples of new tunnels through `proxyPort`, each right after a direct sample, from a client
// process of their own (or from this one, see clientsHere()).
std::uint16_t echoPort() {
    if (echoHere()) {
        static EchoOneByteServer echo;
        return echo.port();
    }
    static EchoApart echo;
    return echo.port();
}

void firstBytes(benchmark::State& state, std::uint16_t proxyPort) {
    const std::uint16_t echo = echoPort();
    std::vector<double> direct, tunnel;
    for (auto _ : state) {
        std::vector<double> pairs;
        if (clientsHere()) samplePairs(echo, proxyPort, kFirstByteSamples, pairs);
        else pairs = samplePairsApart(echo, proxyPort, kFirstByteSamples);
        if (pairs.size() != 2 * static_cast<std::size_t>(kFirstByteSamples)) {
            state.SkipWithError("an exchange failed");
            return;
        }
        for (std::size_t i = 0; i < pairs.size(); i += 2) {
            direct.push_back(pairs[i]);
            tunnel.push_back(pairs[i + 1]);
        }
    }
    state.SetLabel(std::string(clientsHere() ? "clients in the gateway's process" : "clients in a process of their own") +
                   (echoHere() ? ", server in the gateway's process" : ", server in a process of its own"));
    state.counters["direct_p50_us"] = percentile(direct, 0.5);
    state.counters["p50_us"] = percentile(tunnel, 0.5);
    state.counters["p99_us"] = percentile(tunnel, 0.99);
    state.counters["added_p50_us"] = percentile(tunnel, 0.5) - percentile(direct, 0.5);
}

void BM_FirstByteGateway(benchmark::State& state) {
    GatewayUnderTest gateway(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())), state.range(0) != 0);
    firstBytes(state, gateway.port());
}

// Whether the benchmark runs in a network namespace of its own (enterNetworkOfItsOwn).
bool ownNetwork = false;

#ifdef VORLANE_DAEMON_PATH
// The real daemon program, started in a temporary folder with no flow source, in the network
// namespace of the benchmark. Its one browser route, pinned to "direct", names this program's
// folder as its app, so the first-byte clients (this program started again) are that route's
// browser, and its gateway listens on a free port of the browsers' range. Every tunnel then
// meets what a browser meets through the daemon: the route's owner check against the rule's
// bundle, the rules' decision for the host, and the activity it books.
// VORLANE_BENCH_DAEMON_FLOWS=linux starts it with the Linux flow source instead (only in the
// benchmark's own network namespace, kernel programs not pinned): the route's app is then
// pinned, and the owner check answers from the kernel's record of the clients' sockets.
class DaemonGateway {
public:
    DaemonGateway() {
        namespace fs = std::filesystem;
        vorlane::platform::writeFileAtomically(folder_.file("extension.json"), vorlane::testkit::extensionConfigText());
        // VORLANE_BENCH_DAEMON names another daemon program (an older build, to compare in the
        // same run).
        const char* program = std::getenv("VORLANE_BENCH_DAEMON");
        std::vector<std::string> argv{program ? program : VORLANE_DAEMON_PATH, "--state-dir", folder_.file("state"), "--config",
                                      folder_.file("extension.json"), "--socket", socket()};
        const char* flows = std::getenv("VORLANE_BENCH_DAEMON_FLOWS");
        if (flows && std::string(flows) == "linux") {
            if (!ownNetwork) throw std::runtime_error("the Linux flow source runs only in the benchmark's own namespace");
            argv.insert(argv.end(), {"--flow-source", "linux", "--bpf-folder", "none"});
        }
        process_ = std::make_unique<vorlane::testkit::ChildProcess>(
            argv, vorlane::testkit::ChildOptions{folder_.file("daemon.log"), false});
        if (!waitFor([&] {
                client().send(vorlane::EngineRequest(vorlane::EngineRequest::Command::status), std::chrono::seconds(1));
                return true;
            }))
            throw std::runtime_error("the daemon did not start; see " + folder_.file("daemon.log"));
        port_ = freeBrowserPort();
        const std::string app = fs::canonical("/proc/self/exe").parent_path().string();
        const std::string name = fs::path(app).filename().string();
        auto route = vorlane::AppRoute::make(kRoute, vorlane::ApplicationRule{app, name, name, {name}}, vorlane::AppMode::direct);
        route.browser = vorlane::BrowserProfile{port_};
        vorlane::EngineState state;
        state.profile.routes = {route};
        if (const auto error = client().send(vorlane::EngineRequest(vorlane::EngineRequest::Command::apply, state),
                                             std::chrono::seconds(30)).error)
            throw std::runtime_error("the daemon refused the state: " + *error);
        if (!waitFor([&] {
                const auto reply = client().send(vorlane::EngineRequest(vorlane::EngineRequest::Command::status),
                                                 std::chrono::seconds(1));
                for (const auto& status : reply.status.value().routes)
                    if (status.id == kRoute && status.gatewayListening == true) return true;
                return false;
            }))
            throw std::runtime_error("the daemon's gateway did not listen; see " + folder_.file("daemon.log"));
    }
    std::uint16_t port() const { return port_; }

private:
    static inline const vorlane::Uuid kRoute = *vorlane::Uuid::parse("00000000-0000-4000-8000-000000000001");

    std::string socket() const { return folder_.file("engine.sock"); }
    vorlane::ControlClient client() const {
        return vorlane::ControlClient(vorlane::ControlClient::Options{socket(), ::geteuid()});
    }
    // Asks `check` every 10 ms for 10 s; a failure to reach the daemon counts as "not yet".
    template <class Check>
    static bool waitFor(Check check) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            try {
                if (check()) return true;
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static std::uint16_t freeBrowserPort() {
        for (std::uint16_t port = vorlane::BrowserProfile::kPortRangeFirst; port <= vorlane::BrowserProfile::kPortRangeLast;
             ++port) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (free) return port;
        }
        throw std::runtime_error("no free port for a browser gateway");
    }

    vorlane::testkit::TemporaryFolder folder_;
    std::unique_ptr<vorlane::testkit::ChildProcess> process_;
    std::uint16_t port_ = 0;
};

void BM_FirstByteDaemonGateway(benchmark::State& state) {
    DaemonGateway gateway;
    firstBytes(state, gateway.port());
}
BENCHMARK(BM_FirstByteDaemonGateway)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_FirstByteTinyproxy(benchmark::State& state) {
    Tinyproxy proxy;
    firstBytes(state, proxy.port());
}

// The least a CONNECT proxy can do for a new tunnel, as the yardstick of the time to first
// byte: a blocking thread per connection reads the head with one call, connects, answers 200
// and copies both ways with poll() until both ends have closed. No limits, no checks, no pools.
class MinimalConnectProxy {
public:
    std::uint16_t port() const { return accepts_.port(); }

private:
    static void tunnel(int client) {
        char buffer[4096];
        const ssize_t n = ::recv(client, buffer, sizeof buffer - 1, 0);
        const std::string head(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        const auto colon = head.find(':');
        const int upstream = colon == std::string::npos || head.find("\r\n\r\n") == std::string::npos
                                 ? -1
                                 : connectLoopback(static_cast<std::uint16_t>(std::atoi(head.c_str() + colon + 1)));
        if (upstream >= 0) {
            const int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            static constexpr char kEstablished[] = "HTTP/1.1 200 OK\r\n\r\n";
            ::send(client, kEstablished, sizeof kEstablished - 1, MSG_NOSIGNAL);
            pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            int open = 2;
            while (open > 0 && ::poll(ends, 2, -1) > 0) {
                for (int side = 0; side < 2; ++side) {
                    if (ends[side].fd < 0 || ends[side].revents == 0) continue;
                    const int to = side == 0 ? upstream : client;
                    const ssize_t got = ::recv(ends[side].fd, buffer, sizeof buffer, 0);
                    if (got <= 0) {
                        ::shutdown(to, SHUT_WR);
                        ends[side].fd = -1;
                        --open;
                    } else if (::send(to, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) {
                        open = 0;
                    }
                }
            }
            ::close(upstream);
        }
        ::close(client);
    }
    LoopbackAcceptLoop accepts_{[](int client) { std::thread([client] { tunnel(client); }).detach(); }};
};

void BM_FirstByteMinimalProxy(benchmark::State& state) {
    MinimalConnectProxy proxy;
    firstBytes(state, proxy.port());
}

BENCHMARK(BM_FirstByteGateway)->ArgName("owner_check")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstByteTinyproxy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstByteMinimalProxy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Direct(benchmark::State& state) {
    transfer(state, 0, [] { return 0.0; });
}

void BM_Gateway(benchmark::State& state) {
    GatewayUnderTest gateway(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    transfer(state, gateway.port(), [&] { return gateway.cpu(); });
}

void BM_Tinyproxy(benchmark::State& state) {
    Tinyproxy proxy;
    transfer(state, proxy.port(), [&] { return proxy.cpu(); });
}

void BM_MinimalRelay(benchmark::State& state) {
    MinimalSpliceRelay relay;
    transfer(state, relay.port(), [&] { return relay.cpu(); });
}

// Also counts, per MiB carried, the splice calls that filled and drained the pipes and the
// poll() calls that waited.
void BM_MinimalRelayPipelined(benchmark::State& state) {
    PipelinedSpliceRelay relay;
    const auto before = PipelinedSpliceRelay::calls();
    transfer(state, relay.port(), [&] { return relay.cpu(); });
    const auto after = PipelinedSpliceRelay::calls();
    const double mib = static_cast<double>(bytesPerStream(static_cast<int>(state.range(0)))) *
                       static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()) / (1 << 20);
    if (mib <= 0) return;
    state.counters["fills_per_MiB"] = static_cast<double>(after.fills - before.fills) / mib;
    state.counters["drains_per_MiB"] = static_cast<double>(after.drains - before.drains) / mib;
    state.counters["polls_per_MiB"] = static_cast<double>(after.polls - before.polls) / mib;
}

void streamsAndDirections(benchmark::internal::Benchmark* benchmark) {
    for (const int streams : {1, 8, kManyStreams})
        for (const int direction : {kDownload, kUpload}) benchmark->Args({streams, direction});
    benchmark->ArgNames({"streams", "upload"})->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
}

BENCHMARK(BM_Direct)->Apply(streamsAndDirections);
BENCHMARK(BM_Gateway)->Apply(streamsAndDirections);
BENCHMARK(BM_Tinyproxy)->Apply(streamsAndDirections);
BENCHMARK(BM_MinimalRelay)->Apply(streamsAndDirections);
BENCHMARK(BM_MinimalRelayPipelined)->Apply(streamsAndDirections);

// A network namespace of the benchmark's own, entered before any thread starts (every thread
// and child process inherits it), with its loopback link up and the whole range of local ports:
// the thousands of connections each arm opens, and their closed ends waiting out TIME_WAIT,
// crowd nobody else's ports and are not crowded by anybody's. Needs CAP_SYS_ADMIN (root);
// without it, or with VORLANE_BENCH_HOST_NETWORK=1, the benchmark stays where it was started.
// Nothing of the namespace it started in is changed: the port range is written only after the
// new namespace is in place (/proc/sys/net shows the namespace of the thread that opens it).
bool enterNetworkOfItsOwn() {
    if (std::getenv("VORLANE_BENCH_HOST_NETWORK") || ::geteuid() != 0) return false;
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = control >= 0 && ::ioctl(control, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(control, SIOCSIFFLAGS, &request) == 0;
    if (control >= 0) ::close(control);
    if (!up) {
        std::fprintf(stderr, "gateway_throughput: loopback of the private network namespace not up\n");
        std::exit(1);
    }
    std::ofstream("/proc/sys/net/ipv4/ip_local_port_range") << "1024 65535\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], kClientFlag) == 0) return firstByteClient(argv);
    if (argc == 2 && std::strcmp(argv[1], kEchoFlag) == 0) return firstByteEcho();
    const bool own = enterNetworkOfItsOwn();
    ownNetwork = own;
    std::fprintf(stderr, "gateway_throughput: %s\n",
                 own ? "in a network namespace of its own (loopback up, local ports 1024-65535)"
                     : "in the network namespace it was started in");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
