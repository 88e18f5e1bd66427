// The daemon's control socket, measured beside a bare local-socket echo of the same sizes run
// in the same process: a status round trip (connect, request, reply) with a 100-route state,
// and an apply of a 5,000-site state. The daemon is the real program, started in a temporary
// folder with no flow source. Both sides use the same client, which checks the peer's user
// before it sends, so the difference is what the daemon adds.
// Run it from the release build with benchmarks on (build/bench/bench_daemon_control); to set
// one build's apply beside another's, arms alternated on the same cores, run
// bench/daemon_control_arms.sh with both programs. Goal: an apply of 5,000 sites (real time,
// median) of 35 ms or less. Figures: bench/results/daemon_control.md.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/control/ControlClient.h"
#include "engine/control/ControlFrame.h"
#include "engine/model/EngineState.h"
#include "platform/AtomicFile.h"
#include "testkit/ExtensionConfigText.h"
#include "testkit/Subprocess.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using Clock = std::chrono::steady_clock;

Uuid numbered(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *Uuid::parse(text);
}

// 100 app rules, half of them through one proxy (where nothing listens).
EngineState hundredRoutes() {
    EngineState state;
    state.profile.proxies.push_back(ProxyProfile{numbered(1), "bench", "127.0.0.1", 1, "", ProxyKind::socks5});
    for (int n = 0; n < 100; ++n) {
        const std::string name = "app" + std::to_string(n);
        const ApplicationRule app{"/opt/vorlane-bench/" + name, name, name, {name}};
        state.profile.routes.push_back(
            AppRoute::make(numbered(1000 + n), app, n % 2 ? AppMode::proxy : AppMode::direct,
                           n % 2 ? std::optional(numbered(1)) : std::nullopt));
    }
    return state;
}

// 5,000 direct sites (direct sites are never resolved, so nothing leaves the machine); `first`
// names the first one.
EngineState fiveThousandSites(const std::string& first) {
    EngineState state;
    for (int n = 0; n < 5000; ++n)
        state.profile.sites.push_back(SiteRule{numbered(10'000 + n), n == 0 ? first : "site" + std::to_string(n) + ".bench.test",
                                               AppMode::direct, std::nullopt, std::nullopt});
    return state;
}

// The daemon program in a temporary folder, for the whole run.
class Daemon {
public:
    Daemon() {
        platform::writeFileAtomically(folder_.file("extension.json"), testkit::extensionConfigText());
        process_ = std::make_unique<testkit::ChildProcess>(
            std::vector<std::string>{VORLANE_DAEMON_PATH, "--state-dir", folder_.file("state"), "--config",
                                     folder_.file("extension.json"), "--socket", socket()},
            testkit::ChildOptions{folder_.file("daemon.log"), false});
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < until) {
            try {
                client().send(EngineRequest(EngineRequest::Command::status), std::chrono::seconds(1));
                return;
            } catch (const ControlError&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        throw std::runtime_error("the daemon did not start");
    }
    std::string socket() const { return folder_.file("engine.sock"); }
    ControlClient client() const { return ControlClient(ControlClient::Options{socket(), ::geteuid()}); }

private:
    testkit::TemporaryFolder folder_;
    std::unique_ptr<testkit::ChildProcess> process_;
};

Daemon& daemon() {
    static Daemon running;
    return running;
}

// A bare local-socket server: reads one framed request and answers with a fixed reply.
class Echo {
public:
    explicit Echo(std::string reply) : reply_(ControlFrame::frame(reply)), path_(folder_.file("echo.sock")) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size());
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0)
            throw std::runtime_error("echo cannot listen");
        thread_ = std::thread([this] { serve(); });
    }
    ~Echo() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    ControlClient client() const { return ControlClient(ControlClient::Options{path_, ::geteuid()}); }

private:
    static bool readExactly(int fd, char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::read(fd, data, size);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    void serve() {
        std::string body;
        while (!stopping_) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ControlFrame::Header header{};
            if (readExactly(fd, header.data(), header.size())) {
                body.resize(ControlFrame::bodyLength(header));
                if (readExactly(fd, body.data(), body.size())) (void)::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            }
            ::close(fd);
        }
    }

    testkit::TemporaryFolder folder_;
    std::string reply_;
    std::string path_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Runs exchanges and reports the median and 99th percentile in microseconds, and the rate.
void measure(benchmark::State& state, const ControlClient& client, const std::string& request) {
    std::vector<double> micros;
    std::size_t replyBytes = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::string reply = client.exchange(request, std::chrono::seconds(30));
        const auto end = Clock::now();
        replyBytes = reply.size();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        benchmark::DoNotOptimize(reply);
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double share) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(share * micros.size()))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["request_bytes"] = static_cast<double>(request.size());
    state.counters["reply_bytes"] = static_cast<double>(replyBytes);
    state.SetItemsProcessed(state.iterations());
}

const std::string& statusRequest() {
    static const std::string request = EngineRequest(EngineRequest::Command::status).encode();
    return request;
}

std::string statusReplyWithHundredRoutes() {
    static const std::string reply = [] {
        daemon().client().send(EngineRequest(EngineRequest::Command::apply, hundredRoutes()), std::chrono::seconds(30));
        return daemon().client().exchange(statusRequest(), std::chrono::seconds(10));
    }();
    return reply;
}

void StatusThroughTheDaemon(benchmark::State& state) {
    statusReplyWithHundredRoutes();
    measure(state, daemon().client(), statusRequest());
}

void StatusBareEcho(benchmark::State& state) {
    const Echo echo(statusReplyWithHundredRoutes());
    measure(state, echo.client(), statusRequest());
}

// Two 5,000-site states that differ in one site, applied in turn so that every apply changes
// the state.
void ApplyFiveThousandSitesThroughTheDaemon(benchmark::State& state) {
    const std::string first = EngineRequest(EngineRequest::Command::apply, fiveThousandSites("first.bench.test")).encode();
    const std::string second = EngineRequest(EngineRequest::Command::apply, fiveThousandSites("other.bench.test")).encode();
    std::vector<double> micros;
    bool flip = false;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::string reply = daemon().client().exchange(flip ? second : first, std::chrono::seconds(30));
        const auto end = Clock::now();
        if (reply.find("\"error\"") != std::string::npos) state.SkipWithError(reply.substr(0, 200).c_str());
        flip = !flip;
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_ms"] = micros[micros.size() / 2] / 1000;
    state.counters["p99_ms"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)] / 1000;
    state.counters["request_bytes"] = static_cast<double>(first.size());
}

void ApplyFiveThousandSitesBareEcho(benchmark::State& state) {
    const std::string request = EngineRequest(EngineRequest::Command::apply, fiveThousandSites("first.bench.test")).encode();
    const Echo echo(statusReplyWithHundredRoutes());
    measure(state, echo.client(), request);
}

BENCHMARK(StatusThroughTheDaemon)->Unit(benchmark::kMicrosecond)->Iterations(5000)->UseRealTime();
BENCHMARK(StatusBareEcho)->Unit(benchmark::kMicrosecond)->Iterations(5000)->UseRealTime();
BENCHMARK(ApplyFiveThousandSitesThroughTheDaemon)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();
BENCHMARK(ApplyFiveThousandSitesBareEcho)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

}  // namespace
}  // namespace vorlane

BENCHMARK_MAIN();
