// Placeholder DNS answers per second: in process, and over UDP on 127.0.0.1 beside dnsmasq
// answering a fixed record (--address) on the same machine, both driven by the same client:
// bursts of queries in flight, every reply awaited.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/traffic/ProxyDNS.h"
#include "testkit/PlaceholderDnsServer.h"

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kBurst = 32;
constexpr int kNames = 1000;

Bytes query(std::uint16_t id, const std::string& name) {
    Bytes out = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    std::size_t start = 0;
    for (;;) {
        const auto dot = name.find('.', start);
        const auto end = dot == std::string::npos ? name.size() : dot;
        out.push_back(static_cast<std::uint8_t>(end - start));
        out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(end));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    for (std::uint8_t b : {0, 0, 1, 0, 1}) out.push_back(b);
    return out;
}

std::vector<Bytes> queries(const std::string& suffix) {
    std::vector<Bytes> out;
    for (int i = 0; i < kNames; ++i) out.push_back(query(static_cast<std::uint16_t>(i), "host" + std::to_string(i) + "." + suffix));
    return out;
}

void BM_AnswerInProcess(benchmark::State& state) {
    vorlane::ProxyDNS dns;
    const auto all = queries("shop.sample.test");
    std::size_t i = 0;
    for (auto _ : state) {
        auto reply = dns.answer(all[i++ % all.size()]);
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnswerInProcess);

// Sends bursts of queries and waits for every reply; one burst per iteration.
void driveUDP(benchmark::State& state, std::uint16_t port, const std::vector<Bytes>& all) {
    const int fd = vorlane::testkit::loopbackUdpSocket(0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
    std::size_t next = 0;
    std::int64_t answered = 0, lost = 0;
    std::uint8_t buffer[4096];
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) {
            const auto& q = all[next++ % all.size()];
            send(fd, q.data(), q.size(), 0);
        }
        for (int i = 0; i < kBurst; ++i) {
            pollfd entry{fd, POLLIN, 0};
            if (poll(&entry, 1, 1000) != 1) {
                lost += kBurst - i;
                break;
            }
            if (recv(fd, buffer, sizeof buffer, 0) > 12) ++answered;
        }
    }
    close(fd);
    state.SetItemsProcessed(answered);
    state.counters["lost"] = static_cast<double>(lost);
}

void BM_PlaceholderOverUDP(benchmark::State& state) {
    vorlane::ProxyDNS dns;
    vorlane::testkit::PlaceholderDnsServer server(dns);
    driveUDP(state, server.port(), queries("shop.sample.test"));
}
BENCHMARK(BM_PlaceholderOverUDP)->UseRealTime();

// dnsmasq answering every name below sample.test with one fixed address, no upstream.
class Dnsmasq {
public:
    Dnsmasq() {
        const int probe = vorlane::testkit::loopbackUdpSocket(0);
        port_ = vorlane::testkit::boundPort(probe);
        close(probe);
        const std::string portText = std::to_string(port_);
        std::vector<std::string> args = {"dnsmasq", "-k", "-C", "/dev/null", "-p", portText,
                                         "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv",
                                         "--no-hosts", "--pid-file", "--address=/sample.test/198.18.64.1"};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "dnsmasq", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Ready when it answers.
        const auto probeQuery = query(1, "ready.sample.test");
        const int fd = vorlane::testkit::loopbackUdpSocket(0);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(port_);
        for (int attempt = 0; attempt < 100 && pid_ > 0 && !ready_; ++attempt) {
            sendto(fd, probeQuery.data(), probeQuery.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
            pollfd entry{fd, POLLIN, 0};
            std::uint8_t buffer[512];
            ready_ = poll(&entry, 1, 50) == 1 && recv(fd, buffer, sizeof buffer, 0) > 12;
        }
        close(fd);
    }
    ~Dnsmasq() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return ready_; }
    std::uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    bool ready_ = false;
};

void BM_DnsmasqOverUDP(benchmark::State& state) {
    Dnsmasq dnsmasq;
    if (!dnsmasq.ready()) {
        state.SkipWithError("dnsmasq did not start");
        return;
    }
    driveUDP(state, dnsmasq.port(), queries("shop.sample.test"));
}
BENCHMARK(BM_DnsmasqOverUDP)->UseRealTime();

}  // namespace

// `--serve PORT` runs only the placeholder server on 127.0.0.1:PORT until stopped, so that an
// outside load generator (scripts/bench-dns.sh runs dnsperf) can drive it.
int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--serve") {
        vorlane::ProxyDNS dns;
        vorlane::testkit::PlaceholderDnsServer server(dns, static_cast<std::uint16_t>(std::stoi(argv[2])));
        pause();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
