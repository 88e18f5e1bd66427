// Planning one TCP flow against a large profile: the straightforward walk over the lists
// beside the indexed rule engine the extension routes with.
#include <benchmark/benchmark.h>

#include "engine/model/PinnedAddresses.h"
#include "engine/model/RuleIndex.h"
#include "engine/model/tests/LinearRules.h"

namespace vorlane {
namespace {

Uuid numbered(int n) {
    Uuid::Bytes bytes{};
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    bytes[13] = static_cast<std::uint8_t>(n >> 16);
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return Uuid(bytes);
}

EngineState largeState(int sites, int routes) {
    EngineState state;
    state.profile.proxies.push_back(ProxyProfile{numbered(1), "Main", "proxy.example", 1080, "user", ProxyKind::socks5});
    state.secrets[numbered(1).text()] = "secret";
    for (int i = 0; i < routes; ++i) {
        const std::string bundle = "/opt/vorlane-bench/app" + std::to_string(i);
        state.profile.routes.push_back(AppRoute::make(numbered(100000 + i),
                                                      ApplicationRule{bundle, "app", "app" + std::to_string(i), {"app" + std::to_string(i)}},
                                                      i % 2 ? AppMode::proxy : AppMode::direct, numbered(1)));
    }
    for (int i = 0; i < sites; ++i)
        state.profile.sites.push_back(SiteRule{numbered(200000 + i), "site" + std::to_string(i) + ".example",
                                               i % 3 ? AppMode::proxy : AppMode::direct, numbered(1), std::nullopt});
    return state;
}

FlowFacts tcpFlow(const char* host) {
    FlowFacts flow;
    flow.kind = FlowKind::tcp;
    flow.address = "192.0.2.10";
    flow.port = 443;
    flow.hostName = host;
    flow.signingID = "app51";
    flow.path = "/opt/vorlane-bench/app51/bin/app";
    return flow;
}

const Date kNow{800000000.0};

// Plans a flow to a named site and one to a name without a rule, alternately.
template <class Planner>
void planFlows(benchmark::State& bench, const Planner& planner) {
    const PinnedAddresses pinned;
    const auto matching = tcpFlow("www.site4000.example");
    const auto unmatched = tcpFlow("cdn.other.example");
    for (auto _ : bench) {
        benchmark::DoNotOptimize(planner.plan(matching, pinned, kNow));
        benchmark::DoNotOptimize(planner.plan(unmatched, pinned, kNow));
    }
    bench.SetItemsProcessed(bench.iterations() * 2);
}

// The tests' oracle: the rules walked as they are written.
struct LinearPlanner {
    EngineState state;
    FlowPlan plan(const FlowFacts& flow, const PinnedAddresses& pinned, Date now) const {
        return Engine::plan(state, flow, pinned, now);
    }
};

void BM_PlanLinear(benchmark::State& bench) {
    planFlows(bench, LinearPlanner{largeState(static_cast<int>(bench.range(0)), 100)});
}

void BM_PlanIndexed(benchmark::State& bench) {
    planFlows(bench, RuleIndex(largeState(static_cast<int>(bench.range(0)), 100)));
}

BENCHMARK(BM_PlanLinear)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanIndexed)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace vorlane

BENCHMARK_MAIN();
