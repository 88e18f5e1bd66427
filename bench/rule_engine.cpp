// Planning flows against profiles of 50, 5,000 and 50,000 site rules and 100 app rules: the
// indexed rule engine the extension routes with, beside the tests' oracle, the straightforward
// walk over the lists (which canonicalises paths on every call). Each benchmark cycles through
// the same 4,096 varied flows, so that neither the hosts nor the rules they hit stay in cache:
// chosen apps and other programs; hosts that are a site's domain, a name below one, or match
// nothing; flows with only an address; TCP and QUIC. Site names have one length at every
// profile size, so only the number of rules differs. Goal: the 50,000-site figure within 20% of
// the 50-site one.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "engine/model/PinnedAddresses.h"
#include "engine/model/RuleIndex.h"
#include "engine/model/tests/LinearRules.h"

namespace vorlane {
namespace {

constexpr int kAppRules = 100;
constexpr std::size_t kFlows = 4096;
const Date kNow{800000000.0};

Uuid numbered(int n) {
    Uuid::Bytes bytes{};
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    bytes[13] = static_cast<std::uint8_t>(n >> 16);
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return Uuid(bytes);
}

// Five digits whatever the number, so that names are as long at 50 rules as at 50,000.
std::string fiveDigits(int n) {
    std::string digits = std::to_string(n);
    return std::string(5 - std::min<std::size_t>(5, digits.size()), '0') + digits;
}
std::string siteDomain(int n) { return "site" + fiveDigits(n) + ".example"; }
std::string appFolder(int n) { return "/opt/vorlane-bench/app" + std::to_string(n); }

EngineState largeState(int sites) {
    EngineState state;
    state.profile.proxies.push_back(ProxyProfile{numbered(1), "Main", "proxy.example", 1080, "user", ProxyKind::socks5});
    state.secrets[numbered(1).text()] = "secret";
    for (int i = 0; i < kAppRules; ++i) {
        const std::string id = "app" + std::to_string(i);
        state.profile.routes.push_back(AppRoute::make(numbered(100000 + i), ApplicationRule{appFolder(i), "app", id, {id}},
                                                      i % 2 ? AppMode::proxy : AppMode::direct, numbered(1)));
    }
    for (int i = 0; i < sites; ++i)
        state.profile.sites.push_back(SiteRule{numbered(200000 + i), siteDomain(i), i % 3 ? AppMode::proxy : AppMode::direct,
                                               numbered(1), std::nullopt});
    return state;
}

// The same draws at every profile size: only the site numbers scale with it.
std::vector<FlowFacts> variedFlows(int sites) {
    std::mt19937 random(4096);
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    std::vector<FlowFacts> flows(kFlows);
    for (auto& flow : flows) {
        flow.kind = below(8) == 0 ? FlowKind::udp : FlowKind::tcp;
        flow.port = flow.kind == FlowKind::udp || below(4) != 0 ? 443 : 80;
        flow.address = "192.0.2." + std::to_string(below(250) + 1);
        if (below(2) == 0) {
            const int app = below(kAppRules);
            flow.signingID = "app" + std::to_string(app);
            flow.path = appFolder(app) + "/bin/app";
        } else {
            const int program = below(1000);
            flow.signingID = "program" + std::to_string(program);
            flow.path = "/usr/lib/program" + std::to_string(program) + "/bin/program";
        }
        switch (below(5)) {
            case 0: flow.hostName = siteDomain(below(sites)); break;
            case 1:
            case 2: flow.hostName = "www.cdn" + std::to_string(below(9)) + "." + siteDomain(below(sites)); break;
            case 3: flow.hostName = "api" + fiveDigits(below(100000)) + ".elsewhere.test"; break;
            default: break;  // only an address: an app decision, or a sniff on web ports
        }
    }
    return flows;
}

template <class Planner>
void planFlows(benchmark::State& bench, const Planner& planner) {
    const PinnedAddresses pinned;
    const auto flows = variedFlows(static_cast<int>(bench.range(0)));
    std::size_t next = 0;
    for (auto _ : bench) {
        benchmark::DoNotOptimize(planner.plan(flows[next], pinned, kNow));
        next = (next + 1) % kFlows;
    }
    bench.SetItemsProcessed(bench.iterations());
}

// The tests' oracle: the rules walked as they are written.
struct LinearPlanner {
    EngineState state;
    FlowPlan plan(const FlowFacts& flow, const PinnedAddresses& pinned, Date now) const {
        return Engine::plan(state, flow, pinned, now);
    }
};

void BM_PlanLinear(benchmark::State& bench) { planFlows(bench, LinearPlanner{largeState(static_cast<int>(bench.range(0)))}); }

void BM_PlanIndexed(benchmark::State& bench) { planFlows(bench, RuleIndex(largeState(static_cast<int>(bench.range(0))))); }

BENCHMARK(BM_PlanLinear)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanIndexed)->Arg(50)->Arg(5000)->Arg(50000)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace vorlane

BENCHMARK_MAIN();
