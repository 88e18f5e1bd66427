// flow_floor: the least a transparent relay can do, as the floor of the flow benchmark
// (bench/flows.sh). It diverts the namespace's TCP exactly as the daemon does (the same nftables
// table, policy routing and marks, through the same platform code) to one transparent listener,
// and relays each connection with nothing of the daemon's: no owner lookup, no decision, no
// event loop. Threads wait in accept on the one listener; the thread that takes a connection
// connects to its original destination with the exempt mark and copies both ways with blocking
// calls until both ends are done, then accepts again. What a connection costs here beside a
// direct one is what the kernel path (TPROXY, the second routing, the extra hop) costs.
//
//   bench_flow_floor [--per-core | --splice]  prints "ready" once flows are diverted; SIGTERM
//                                             or SIGINT removes the divert and ends it
//
// With --per-core, each core the program may use has a listener of its own (SO_REUSEPORT),
// served by threads pinned to that core, and the kernel hands each connection to the listener
// of the core its handshake ran on: the connection is served where the app's packets were
// processed, without waking a thread on another core.
//
// With --splice it is the yardstick of a relayed stream instead: the minimal splice relay of
// bench/gateway_throughput on the divert. One thread accepts; each connection gets a thread of
// its own, and one more, each moving one direction with blocking splice calls through a pipe of
// 1 MiB (no copy into the program, no event loop), as many connections at once as come.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/filter.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/TransparentSockets.h"
#include "platform/linux/divert/Divert.h"

namespace {

// The daemon's own marks, routing table and rule priority, so the floor's divert is its divert.
constexpr std::uint32_t kDivertMark = 0x5601;
constexpr std::uint32_t kExemptMark = 0x5602;
constexpr unsigned kRouteTable = 7108;
constexpr unsigned kRulePriority = 5090;
constexpr std::size_t kBuffer = 64 * 1024;
// Each thread serves one connection at a time, from its accept to its end.
constexpr std::size_t kThreads = 64;
constexpr std::size_t kThreadsPerCore = 8;

constexpr int kSplicePipe = 1 << 20;

void makeBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

bool writeAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<std::size_t>(size));
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

// A connected, blocking socket to the app's original destination, carrying the exempt mark;
// -1 when it cannot be had.
int connectUpstream(int app) {
    const auto destination = vorlane::platform::SocketAddress::local(app);
    if (!destination) return -1;
    int upstream = -1;
    try {
        upstream = vorlane::platform::openMarkedSocket(destination->unmapped(), SOCK_STREAM, kExemptMark).release();
    } catch (const std::exception&) {
        return -1;
    }
    makeBlocking(upstream);
    const auto target = destination->unmapped();
    if (::connect(upstream, target.get(), target.length) != 0) {
        ::close(upstream);
        return -1;
    }
    const int on = 1;
    ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(app, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return upstream;
}

void relay(int app) {
    const int upstream = connectUpstream(app);
    if (upstream < 0) return;
    std::vector<char> buffer(kBuffer);
    pollfd ends[2] = {{app, POLLIN, 0}, {upstream, POLLIN, 0}};
    bool open[2] = {true, true};
    while (open[0] || open[1]) {
        for (auto& end : ends) end.revents = 0;
        pollfd waiting[2];
        int count = 0;
        for (int i = 0; i < 2; ++i)
            if (open[i]) waiting[count++] = ends[i];
        if (::poll(waiting, static_cast<nfds_t>(count), -1) < 0) break;
        bool failed = false;
        for (int i = 0; i < count; ++i) {
            if (!waiting[i].revents) continue;
            const int from = waiting[i].fd;
            const int side = from == app ? 0 : 1;
            const int to = side == 0 ? upstream : app;
            const ssize_t n = ::read(from, buffer.data(), buffer.size());
            if (n > 0 && writeAll(to, buffer.data(), n)) continue;
            if (n < 0) failed = true;
            open[side] = false;
            ::shutdown(to, SHUT_WR);
        }
        if (failed) break;
    }
    ::close(upstream);
}

// One direction of a spliced connection, until its end (then the other side's sending half
// closes) or a failure.
void splicePump(int from, int to) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
    ::fcntl(pipeEnds[1], F_SETPIPE_SZ, kSplicePipe);
    for (;;) {
        ssize_t held = ::splice(from, nullptr, pipeEnds[1], nullptr, kSplicePipe, SPLICE_F_MOVE);
        if (held <= 0) break;
        while (held > 0) {
            const ssize_t moved = ::splice(pipeEnds[0], nullptr, to, nullptr, static_cast<std::size_t>(held), SPLICE_F_MOVE);
            if (moved <= 0) break;
            held -= moved;
        }
        if (held > 0) break;
    }
    ::shutdown(to, SHUT_WR);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

void spliceRelay(int app) {
    const int upstream = connectUpstream(app);
    if (upstream >= 0) {
        std::thread up([app, upstream] { splicePump(app, upstream); });
        splicePump(upstream, app);
        up.join();
        ::close(upstream);
    }
    ::close(app);
}

std::vector<int> allowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cores.push_back(cpu);
    return cores;
}

void steerByCore(int listener, const std::vector<int>& cores) {
    std::vector<sock_filter> code;
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<__u32>(SKF_AD_OFF + SKF_AD_CPU)));
    for (std::size_t i = 0; i < cores.size(); ++i) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(cores[i]), 0, 1));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, static_cast<__u32>(i)));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, 0xffffffffu));  // out of range: the kernel's own choice
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    if (::setsockopt(listener, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) != 0)
        std::perror("SO_ATTACH_REUSEPORT_CBPF");
}

void serve(int listener) {
    for (;;) {
        const int app = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (app < 0) continue;
        relay(app);
        ::close(app);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool perCore = argc > 1 && std::string(argv[1]) == "--per-core";
    const bool splicing = argc > 1 && std::string(argv[1]) == "--splice";
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the relaying threads inherit the mask

    auto tcp = vorlane::platform::openTransparentListener(AF_INET, SOCK_STREAM, 0, kExemptMark, perCore);
    auto udp = vorlane::platform::openTransparentListener(AF_INET, SOCK_DGRAM, 0, kExemptMark);
    makeBlocking(tcp.get());
    vorlane::platform::DivertPlan plan;
    plan.tcpPort = vorlane::platform::SocketAddress::local(tcp.get())->port();
    plan.udpPort = vorlane::platform::SocketAddress::local(udp.get())->port();
    plan.divertMark = kDivertMark;
    plan.exemptMark = kExemptMark;
    vorlane::platform::DivertNetwork everywhere;
    everywhere.protocol = vorlane::platform::DivertProtocol::tcp;
    plan.included.push_back(everywhere);
    vorlane::platform::DivertNetwork loopback;
    loopback.remoteAddress = "127.0.0.0";
    loopback.remotePrefix = 8;
    loopback.protocol = vorlane::platform::DivertProtocol::tcp;
    plan.excluded.push_back(loopback);
    vorlane::platform::Divert divert({kDivertMark, kRouteTable, kRulePriority});
    if (const auto error = divert.install(plan)) {
        std::fprintf(stderr, "flow_floor: %s\n", error->c_str());
        return 1;
    }
    const int listener = tcp.get();
    if (perCore) {
        const auto cores = allowedCores();
        std::vector<int> listeners{listener};
        for (std::size_t i = 1; i < cores.size(); ++i) {
            listeners.push_back(
                vorlane::platform::openTransparentListener(AF_INET, SOCK_STREAM, plan.tcpPort, kExemptMark, true).release());
            makeBlocking(listeners.back());
        }
        steerByCore(listener, cores);
        for (std::size_t i = 0; i < cores.size(); ++i)
            for (std::size_t k = 0; k < kThreadsPerCore; ++k)
                std::thread([fd = listeners[i], cpu = cores[i]] {
                    cpu_set_t set;
                    CPU_ZERO(&set);
                    CPU_SET(cpu, &set);
                    sched_setaffinity(0, sizeof set, &set);
                    serve(fd);
                }).detach();
    } else if (splicing) {
        std::thread([listener] {
            for (;;) {
                const int app = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (app >= 0) std::thread([app] { spliceRelay(app); }).detach();
            }
        }).detach();
    } else {
        for (std::size_t i = 0; i < kThreads; ++i) std::thread([listener] { serve(listener); }).detach();
    }
    std::printf("ready\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    divert.remove();
    std::_Exit(0);
}
