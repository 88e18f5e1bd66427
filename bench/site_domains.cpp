// Site-domain normalisation as profile validation runs it (every stored domain of a profile of
// up to 5000 sites), and the Punycode conversions it relies on.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/model/RoutingProfile.h"
#include "engine/support/Punycode.h"
#include "engine/support/Text.h"

namespace {

const std::vector<std::string> kTyped = {
    "  Shop.Alpha.Beta\n", "https://www.shop.alpha.beta:8443/path?q=1#f", "*.cdn.alpha.beta", "Bücher.Example",
    "192.0.2.7", "alpha..beta", "ПОЧЕМУ.рф", "user@alpha.beta",
};

void BM_NormalizedDomainTyped(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& text : kTyped) benchmark::DoNotOptimize(vorlane::SiteRule::normalizedDomain(text, false));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTyped.size()));
}
BENCHMARK(BM_NormalizedDomainTyped);

void BM_ValidateFiveThousandStoredDomains(benchmark::State& state) {
    std::vector<std::string> domains;
    for (int i = 0; i < 5000; ++i) domains.push_back("site" + std::to_string(i) + ".alpha.beta");
    for (auto _ : state)
        for (const auto& domain : domains) benchmark::DoNotOptimize(vorlane::SiteRule::isNormalizedDomain(domain));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * domains.size()));
}
BENCHMARK(BM_ValidateFiveThousandStoredDomains)->Unit(benchmark::kMicrosecond);

void BM_PunycodeRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        auto ascii = vorlane::Punycode::toASCII("почемужеонинеговорятпорусски.xn--p1ai.bücher.example");
        benchmark::DoNotOptimize(vorlane::Punycode::toUnicode(*ascii));
    }
}
BENCHMARK(BM_PunycodeRoundTrip);

void BM_NormalizedDomainLongPaste(benchmark::State& state) {
    // 20000 different CJK characters: the encoder's work grows with length times distinct values.
    std::u32string scalars;
    for (char32_t c = 0x4E00; c < 0x4E00 + 20000; ++c) scalars.push_back(c);
    const std::string text = vorlane::text::utf8(scalars);
    for (auto _ : state) benchmark::DoNotOptimize(vorlane::SiteRule::normalizedDomain(text, false));
}
BENCHMARK(BM_NormalizedDomainLongPaste)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
