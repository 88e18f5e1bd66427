// The owner lookup of a diverted flow (the kernel's socket table asked for the socket's cookie,
// then the kernel programs' record of its maker) while pin() runs beside it, against the same
// lookup with nothing else running: a flow's owner must never wait for a pin, which walks the
// running processes. Arms alternate within one run: a round of lookups alone, then a round while
// another thread pins back to back (each pin changes the bundles, so each walks the processes),
// and so on. Reports the median and 99th percentile of each arm, in µs, and the ratio of the
// medians (the goal: level). Needs root and the kernel programs; runs in a network namespace of
// its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/linux/SocketAddress.h"
#include "platform/linux/SocketDiagnostics.h"
#include "platform/linux/divert/PinnedProcesses.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kTagMark = 0x5603;
constexpr int kRounds = 8;
constexpr int kLookupsPerRound = 2000;

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

// A pinned program: a copy of python in a bundle folder of its own, holding a connected UDP
// socket; its local port comes back through a pipe.
struct PinnedApp {
    pid_t pid = -1;
    std::uint16_t port = 0;
    ~PinnedApp() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

void OwnerLookupBesidePin(benchmark::State& state) {
    if (geteuid() != 0) return state.SkipWithError("needs root");
    if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0)
        return state.SkipWithError("no network namespace of its own");
    auto loaded = vorlane::platform::PinnedProcesses::load(kTagMark, 0);
    if (auto* why = std::get_if<std::string>(&loaded)) return state.SkipWithError(why->c_str());
    auto records = std::move(std::get<0>(loaded));

    char folderName[] = "/tmp/owner-bench-XXXXXX";
    if (!mkdtemp(folderName)) return state.SkipWithError("no folder");
    const fs::path folder = fs::canonical(folderName);
    fs::create_directories(folder / "App");
    fs::create_directories(folder / "Other");
    fs::copy_file(fs::canonical("/usr/bin/python3"), folder / "App/python3");
    fs::permissions(folder / "App/python3", fs::perms::owner_all);
    const std::vector<vorlane::platform::PinnedBundle> one = {{(folder / "App").string(), 0}};
    const std::vector<vorlane::platform::PinnedBundle> two = {{(folder / "App").string(), 0},
                                                             {(folder / "Other").string(), 0}};
    records->pin(one);

    PinnedApp app;
    int report[2];
    if (pipe(report) != 0) return state.SkipWithError("no pipe");
    app.pid = fork();
    if (app.pid == 0) {
        dup2(report[1], 1);
        const std::string python = (folder / "App/python3").string();
        execl(python.c_str(), "python3", "-c",
              "import socket, sys, time\n"
              "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
              "s.connect(('127.0.0.1', 9))\n"
              "print(s.getsockname()[1], flush=True)\n"
              "time.sleep(3600)\n",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(report[1]);
    char line[32] = {};
    if (read(report[0], line, sizeof line - 1) <= 0) return state.SkipWithError("the pinned app did not start");
    close(report[0]);
    app.port = static_cast<std::uint16_t>(std::atoi(line));
    const auto own = vorlane::platform::SocketAddress::make("127.0.0.1", app.port);
    const auto peer = vorlane::platform::SocketAddress::make("127.0.0.1", 9);
    vorlane::platform::sockdiag::FlowInodes diagnostics;

    // One lookup as a flow makes it: the socket by its ends, then its maker's record.
    const auto lookup = [&]() -> bool {
        const auto found = diagnostics.socket(IPPROTO_UDP, own->get(), peer->get());
        return found && records->flowRecord(IPPROTO_UDP, own->get(), peer->get(), found->cookie, found->mark).kind ==
                            vorlane::platform::PinnedProcesses::FlowRecord::Kind::owner;
    };
    if (!lookup()) return state.SkipWithError("the pinned app's socket has no owner record");

    std::vector<double> alone, besidePin;
    std::size_t pins = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (const bool pinning : {false, true}) {
                std::atomic<bool> stop{false};
                std::thread pinner;
                if (pinning)
                    pinner = std::thread([&] {
                        for (bool flip = false; !stop; flip = !flip, ++pins) records->pin(flip ? two : one);
                    });
                auto& times = pinning ? besidePin : alone;
                for (int i = 0; i < kLookupsPerRound; ++i) {
                    const auto start = Clock::now();
                    const bool known = lookup();
                    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                    if (!known) return state.SkipWithError("a lookup found no owner");
                }
                stop = true;
                if (pinner.joinable()) pinner.join();
            }
        }
    }
    state.counters["alone_p50_us"] = percentile(alone, 0.5);
    state.counters["alone_p99_us"] = percentile(alone, 0.99);
    state.counters["pinning_p50_us"] = percentile(besidePin, 0.5);
    state.counters["pinning_p99_us"] = percentile(besidePin, 0.99);
    state.counters["p50_ratio"] = percentile(besidePin, 0.5) / std::max(percentile(alone, 0.5), 1e-9);
    state.counters["p99_ratio"] = percentile(besidePin, 0.99) / std::max(percentile(alone, 0.99), 1e-9);
    state.counters["pins"] = static_cast<double>(pins);
    std::error_code error;
    fs::remove_all(folder, error);
}

BENCHMARK(OwnerLookupBesidePin)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
