// Finding the process behind a new loopback connection with a few hundred other processes
// running: an "app" child (a fork of this program) opens one new connection per question to a
// gateway listener here; the time of the owner lookup among the processes (ProcessSocketOwners:
// a quick look, then a search where the look leaves one) alone is measured, and its median is
// reported as p50_us. Two cases: the app was seen before (the usual case: the route's own app
// opening one connection after another), and a lookup that has seen nothing yet (every process
// is searched). The time grows with the
// number of processes, so each case reports beside its figures how many processes the machine
// ran while it was measured ("processes", the crowd of `sleep` children included, "crowd").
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

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/ApplicationRule.h"
#include "engine/traffic/LoopbackPeer.h"
#include "engine/traffic/ProcessSocketOwners.h"

extern char** environ;

namespace {

constexpr int kOtherProcesses = 300;

std::uint16_t portOf(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// `sleep` children standing in for the rest of a desktop's processes.
class Crowd {
public:
    explicit Crowd(int count) {
        char arg0[] = "sleep";
        char arg1[] = "600";
        char* argv[] = {arg0, arg1, nullptr};
        for (int i = 0; i < count; ++i) {
            pid_t pid = -1;
            if (posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) == 0) pids_.push_back(pid);
        }
    }
    ~Crowd() {
        for (const pid_t pid : pids_) kill(pid, SIGKILL);
        for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    std::size_t size() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// A forked child that, for every byte it reads, closes its previous connection, connects to
// the gateway and writes back its local port.
class AppChild {
public:
    explicit AppChild(std::uint16_t gatewayPort) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            int connection = -1;
            char command;
            while (read(toChild[0], &command, 1) == 1) {
                if (connection >= 0) close(connection);
                connection = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(gatewayPort);
                ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address);
                const std::uint16_t port = portOf(connection);
                if (write(fromChild[1], &port, sizeof port) != sizeof port) break;
            }
            _exit(0);
        }
        close(toChild[0]);
        close(fromChild[1]);
        commands_ = toChild[1];
        ports_ = fromChild[0];
    }
    ~AppChild() {
        close(commands_);
        close(ports_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::uint16_t connect() {
        const char command = 'c';
        std::uint16_t port = 0;
        if (write(commands_, &command, 1) != 1 || read(ports_, &port, sizeof port) != sizeof port) return 0;
        return port;
    }

private:
    pid_t pid_ = -1;
    int commands_ = -1, ports_ = -1;
};

void measureOwner(benchmark::State& state, bool appSeenBefore) {
    Crowd crowd(kOtherProcesses);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 64);
    const std::uint16_t gatewayPort = portOf(listener);
    AppChild app(gatewayPort);
    const std::string self = vorlane::canonicalPath("/proc/self/exe");
    std::optional<vorlane::ProcessSocketOwners> owners;
    using Outcome = vorlane::SocketOwnerLookup::Look::Outcome;

    std::vector<double> micros;
    std::int64_t wrong = 0;
    int accepted = -1;
    for (auto _ : state) {
        const std::uint16_t port = app.connect();
        if (accepted >= 0) close(accepted);
        accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (!appSeenBefore || !owners) owners.emplace();
        const auto start = std::chrono::steady_clock::now();
        const auto look = owners->look(vorlane::SocketEnds::loopback(port, gatewayPort, true));
        std::optional<vorlane::SocketOwner> found;
        if (look.outcome == Outcome::owner) found = look.owner;
        else if (look.socket != 0) found = owners->search(look.socket, true);
        const std::optional<std::string> owner = found ? std::optional(found->path) : std::nullopt;
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        micros.push_back(elapsed * 1e6);
        if (owner != self) ++wrong;
    }
    if (accepted >= 0) close(accepted);
    close(listener);
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p90_us"] = micros[micros.size() * 9 / 10];
    }
    state.counters["processes"] = static_cast<double>(vorlane::LoopbackPeer::allPIDs().size());
    state.counters["crowd"] = static_cast<double>(crowd.size());
    state.counters["wrong"] = static_cast<double>(wrong);
}

void BM_OwnerOfNewConnection(benchmark::State& state) { measureOwner(state, true); }
BENCHMARK(BM_OwnerOfNewConnection)->UseManualTime()->Iterations(2000);

void BM_OwnerNotSeenBefore(benchmark::State& state) { measureOwner(state, false); }
BENCHMARK(BM_OwnerNotSeenBefore)->UseManualTime()->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
