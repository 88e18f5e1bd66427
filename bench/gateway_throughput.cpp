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
// What limits a tunnel on the shared 8-core virtual machine the figures below come from (load
// average 15-20 from other jobs, taskset -c 2-7, three rounds each, arms side by side):
// - A proxied stream costs about twice the CPU of a direct one. One stream: direct 0.33-0.52 s
//   per GiB (server and client), through a tunnel 0.84-1.07 s: the relay 0.35-0.46 (the minimal
//   relay 0.31-0.44), and the ends about 0.5-0.6, more than directly: with a second connection
//   and a pipe in flight, their copies into and out of the kernel miss the cache more (1.65
//   times the samples of the direct copies for the same bytes). cpu_ratio: 0.34-0.57.
// - The ends spend 20-53% of their lives runnable but waiting for a core (waited), so there is
//   no idle core for the third stage, and ratio_to_direct follows cpu_ratio: one tunnel 0.42-0.60
//   floating (minimal relay 0.42-0.56), 8 tunnels 0.61-0.84 (0.55-0.73). With one core per stage
//   (2,3,4): one tunnel 0.58-0.86 (minimal relay 0.57-0.74), 8 tunnels 0.71-0.88 (0.68-0.87).
//   The goal of 0.90 needs the relay's own 0.35 s per GiB to run where a core would idle.
// - In a quieter moment (the ends waiting under a tenth of their lives) the relay's thread is
//   the stage that saturates: it runs 0.79-0.94 of the time and barely sleeps (under 0.1 times
//   per MiB), at 0.36-0.47 s per GiB, where the direct arm's busiest thread (the server, running
//   0.91-0.96 of the time) spends 0.26-0.35; a blocking splice relay then reaches 0.51-0.79 of
//   direct. Per byte the relay's thread does what the direct sender does except the copy: it
//   sends on the second connection and, on loopback, runs the receive of its own data into the
//   client's socket and of its ACKs into the server's; splice adds per-page pieces. In this
//   paravirtualised guest a third to a half of the relay's samples land on re-enabling
//   interrupts in those TCP paths, a cost copies do not have, so the relay cannot make up here
//   for the copy it saves as it can on bare hardware.
// - The relay itself is at the yardstick: about 2.5 splice calls and under one wake-up per MiB;
//   the splice calls are a fifth of its samples, the rest is the second connection's TCP work
//   (sending, ACKs, and the loopback receive that runs in the sender's softirq).
// - Pipe size: the 1 MiB asked for is granted (/proc/sys/fs/pipe-max-size); more is refused
//   (EPERM) without CAP_SYS_RESOURCE, even to root in a container. The per-user budget
//   (pipe-user-pages-soft) does not bind a process with CAP_SYS_ADMIN; an unprivileged user's
//   default of 16,384 pages holds 64 busy 1 MiB pipes, beyond which the kernel refuses to
//   enlarge a pipe and makes new ones of two pages. Same runs, one core per stage: 64 KiB pipes 0.37-0.60 of direct with the relay at
//   0.56-0.80 s per GiB; 256 KiB 0.44-0.65 at 0.47-0.64; 1 MiB 0.56-0.76 at 0.35-0.49.
// - No gain beyond the noise from SPLICE_F_MORE, from turning TCP_NODELAY off, or from fixed
//   1 MiB socket buffers in place of autotuning (minimal relay 0.44-0.51 beside 0.47-0.53).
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
// Figures, one stream, side by side in each run, 7 rounds per placement on the same machine in a
// quieter hour (load average 3.1-5.5, taskset -c 2-7), ratio to direct as min / median / max,
// download then upload (direct 24-38 Gbit/s; the relay's CPU per GiB in brackets; the gateway
// of the first 3 rounds without the SOCKS5 connection's latest start-up change):
//   2,3,4    gateway    0.56/0.79/0.94  0.51/0.71/0.91  (0.32-0.50)
//            minimal    0.52/0.76/1.04  0.48/0.75/0.97  (0.31-0.50)
//            pipelined  0.43/0.54/0.72  0.51/0.54/0.71  (0.43-0.65)
//   2,3,4,5  gateway    0.56/0.70/0.91  0.45/0.60/0.94  (0.31-0.49)
//            minimal    0.54/0.64/0.93  0.47/0.71/0.86  (0.34-0.49)
//            pipelined  0.51/0.65/0.84  0.39/0.68/0.75  (0.69-0.88)
// The pipelined relay never reached 0.90 and is the slowest arm on one middle core: the fill
// there wakes as soon as the drain frees a little room, 11-12 fill splices and 1.6-2 polls per
// MiB where the blocking relay needs about 2.5 calls in all. With its own core per side it makes
// 1.8-3.4 fill and 1.1-2.1 drain splices per MiB but costs twice the CPU per GiB (the pages
// filled on one core are sent, and their loopback receive run, on the other) and still peaks at
// 0.84. Meanwhile the relays with one thread per pipe touched 0.90-1.04 in quiet moments
// (gateway in 7 of 28 direction-rounds, minimal relay in 4) and fell to 0.45-0.56 in busy ones:
// on this machine the spread between rounds is the machine's, and pipelining the relay does not
// raise the floor.
// In the quietest hour measured (load average 1.7-1.9, nothing else of ours running, six rounds
// of each placement, arms side by side) every relay stayed near 3 GiB/s while the direct stream
// swung between 3.2 and 5.0 GiB/s from round to round: one stream, download and upload,
// min/median/max in GiB/s (ratio to direct at the median):
//   2,3,4     direct 3.23/4.24/5.03  3.31/4.01/4.86
//             gateway 2.59/2.79/3.18 (0.69)  2.41/2.87/3.31 (0.68)
//             minimal 2.60/3.01/3.07 (0.66)  2.53/2.91/3.52 (0.68)
//   floating  direct 3.51/4.11/4.17  3.79/3.99/4.08
//             gateway 2.72/2.81/3.08 (0.71)  2.61/2.80/2.96 (0.72)
//             minimal 2.43/2.95/3.20 (0.74)  2.61/2.90/3.12 (0.74)
// A relay's thread spends 0.30-0.39 s of CPU per GiB here, so one core carries about 3 GiB/s
// whatever the relay; 0.90 of a 4 GiB/s direct stream asks for 0.27 s per GiB, less than the
// minimal splice relay needs on this machine.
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
// owner check on. Run the arms alternated, one program run each, for example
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
// Figures (6 rounds each on a busy machine, load 7-8, taskset -c 2-7; the binaries before and
// after alternated, both with this harness: clients in a process of their own, each run in a
// namespace of its own; median of the rounds' added_p50_us, range in brackets). Before: the
// owner check asked the socket table over netlink for the client's socket, read the link of a
// descriptor the client used before, and read the user from the status file. After: the
// client's process is held (ProcessHold), its likely descriptor is looked at through a copy
// taken with its process descriptor (its ports from the socket itself, no netlink), and its
// user comes from the process descriptor (PIDFD_GET_INFO); the upstream and SOCKS5 changes of
// the same session are in the after binary too.
//   owner check on   before 163 [155-208]   after 126 [117-265]   (lower in 5 of 6 pairs)
//   owner check off  before 124 [110-159]   after 105 [97-211]
//   tinyproxy 267-1096 (median about 700), minimal proxy 133-587 (median about 300) in the same
//   rounds: a new thread or process per connection on a busy machine.
// Goal met at the median with the check on. With the clients in the gateway's process
// (VORLANE_BENCH_CLIENTS=here, 2 rounds): check on before 248-341, after 210-257; off 160-214
// and 163-189: there the client's descriptor numbers are the gateway's busy ones, and the
// descriptor guessed is more often not the new socket.
// In the quietest hour measured (load average 1.7-1.9, taskset -c 2-7, six rounds, median
// [range] of added_p50_us) the gateway was slower than in the busy rounds above and both
// yardsticks faster: owner check on 186 [167-220], off 162 [143-180], tinyproxy 151 [142-175],
// the minimal proxy 137 [126-147]. Two rounds right after on three cores (taskset -c 2-4):
// check on 138 and 163, off 115 and 141, the minimal proxy 151 and 133.
// The difference was not CPU on the path but how long a sleeping thread took to run again.
// perf sched (one run of each, owner check on; from the wake-up to the thread running, where
// the core it ran on had been idle): the gateway's threads, its clients and the echo server
// 51-64 µs at the median beside the minimal proxy's run, where the same wake-ups took 10-12 µs.
// In this virtual machine a core woken seldom wakes slowly (even one idle for under 50 µs took
// 40 µs in one gateway run), a core kept busy with short naps wakes fast, and the minimal
// proxy's many threads keep every core napping briefly. The gateway spread its few wake-ups
// thin: the kernel handed each connection to one of the listeners (one per client context,
// eight) by a hash of its addresses, so each tunnel woke a thread that had slept for several
// tunnels, on a core gone cold. Hence also the better figures on a busy machine, where no core
// sleeps long. Now each connection goes to the listener of the core it came from (a socket
// filter on the shared port, platform::spreadByArrivalCore), so a client's tunnels meet the
// thread that served its last one; the same wake-ups then took 10-11 µs at the median. The
// path itself is the same (bench/gateway_syscalls.sh: 43.7-43.9 calls per tunnel before,
// 43.4-43.5 after, the owner check here now comparing with the user asked for once, as the
// daemon compares with the users it serves, instead of calling getuid per tunnel). A system
// call costs about 1 µs in this guest (a getuid loop), so the ~20 calls from the accept to the
// 200 are some 20 µs, the check's seven about 7. Marks around the check after the change
// (median of 2000 tunnels, 3 runs): the known-holder lookup 12.3-12.5 µs, its user and path
// compared in 1.8, where the check had taken about 25 µs more than no check before.
// Old and new binaries alternated, 8 rounds each (load average 3.4-3.8, taskset -c 2-7):
//   owner check on   before 234 [182-273]   after 135 [120-178]
//   owner check off  before 195 [182-209]   after 130 [107-164]
//   tinyproxy 216 [189-241] and 210 [159-282], the minimal proxy 189 [162-209] and 179 [166-242]
// On a busier machine (load 5.5-7.0, 6 rounds each): check on 216 [198-252] -> 150 [121-167],
// off 178 [167-198] -> 127 [104-141]; tinyproxy 188 and 208, the minimal proxy 179 and 165. On
// three cores (taskset -c 2-4, load 7.2-8.5, 4 rounds each): check on 151 [143-165] -> 135
// [114-141], off 131 [111-140] -> 102 [90-133]; the minimal proxy 157 and 149. Bulk transfers
// did not change: 8 streams, 4 rounds each, ratio to direct 0.49-0.52 down and 0.51-0.53 up
// before, 0.49-0.52 and 0.51-0.54 after.
// Where the owner check's time goes (CLOCK_MONOTONIC marks around the check in the gateway,
// median of 2000 tunnels, 3 runs each): before, the known-holder lookup 31-35 µs, of which the
// netlink round trip alone is 22-25, and the user 16-19; after, the lookup 22-30 (the copy of
// the client's descriptor and its three questions, then the executable's link) and the user
// 4-5. System calls per tunnel (bench/gateway_syscalls.sh, 1000 tunnels): before 45.3 (65.6 in
// a run whose descriptor guesses missed), after 44.0: the check is seven cheap calls
// (pidfd_getfd, SO_PROTOCOL, getsockname, getpeername, close, the exe link, PIDFD_GET_INFO)
// where it was a netlink send and receive, two /proc link reads and a status read. The
// previous figures of the path from the accept (client strand 2 µs, owner known 48, head
// 66-70, upstream socket 83-88, connected 149-160, 200 written 169-178, first byte up 258-270,
// all on the accepting thread) were taken with the clients in the gateway's process.
// The upstream SOCKSConnection on the client's own strand (its steps inline in the client's
// coroutine, no strand and start coroutine of its own), in the older form of this benchmark
// (clients in the gateway's process): three sessions of 5 rounds each, old and new builds
// alternated, median added_p50_us before -> after: owner check on 238 -> 142, 341 -> 322,
// 313 -> 304; off 117 -> 86, 221 -> 195, 217 -> 169. The rounds' ranges overlap in the later two
// sessions, in which every arm was slower than in the first (tinyproxy 256-352 and the minimal
// proxy 129-163 at their medians, where the first session had them in their millisecond mode).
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
                const auto look = peers_.look(vorlane::SocketEnds::loopback(clientPort, *gateway_->boundPort(), true));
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
        vorlane::platform::writeFileAtomically(folder_.file("extension.json"), R"({"engineVersion": 10})");
        std::vector<std::string> argv{VORLANE_DAEMON_PATH, "--state-dir", folder_.file("state"), "--config",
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
