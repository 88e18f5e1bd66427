// The list of rules at its largest: 200 apps and 5,000 sites (4,000 on their own, 1,000 in 50
// groups). Each keystroke of a search recomputes the visible lines (goal: under 5 ms), beside a
// plain lower-case substring scan of the same names; a Shift-click selects a range of them; and
// one site sheet adds 5,000 pasted sites (goal: under 200 ms), beside normalising the same
// domains alone.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "app/testing/ModelHarness.h"
#include "bench/LargeProfile.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using bench::domain;
using bench::largeProfile;

// The model over fakes with the large profile and a comment on every 50th line.
struct LargeList {
    LargeList() {
        harness.environment.supportFolder = folder.path();
        model = harness.make();
        model->profile.set(largeProfile());
        std::map<std::string, std::string> notes;
        const auto items = model->list().items();
        for (std::size_t i = 0; i < items.size(); i += 50) notes[items[i].id().text()] = "note " + std::to_string(i);
        model->notes.set(std::move(notes));
    }
    testkit::TemporaryFolder folder;
    testing::ModelHarness harness;
    std::unique_ptr<AppModel> model;
};

// What a user types, one keystroke at a time: a plain name, a name in Unicode, a domain.
const std::vector<std::string> kKeystrokes = [] {
    std::vector<std::string> typed;
    for (const std::string word : {"site-1234", "münchen-42", "App 17", "group 3"}) {
        for (std::size_t length = 1; length <= word.size(); ++length) {
            // Whole characters only.
            if (length < word.size() && (static_cast<unsigned char>(word[length]) & 0xC0) == 0x80) continue;
            typed.push_back(word.substr(0, length));
        }
    }
    return typed;
}();

void BM_SearchKeystroke(benchmark::State& state) {
    LargeList list;
    std::size_t next = 0;
    std::size_t shown = 0;
    for (auto _ : state) {
        list.model->listQuery.set(kKeystrokes[next]);
        const auto lines = list.model->list().visibleItems();
        shown += lines.size();
        benchmark::DoNotOptimize(lines.data());
        next = (next + 1) % kKeystrokes.size();
    }
    state.counters["lines"] = benchmark::Counter(static_cast<double>(shown), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

// The worst keystroke: one letter that nearly every line holds.
void BM_SearchFirstLetter(benchmark::State& state) {
    LargeList list;
    for (auto _ : state) {
        list.model->listQuery.set(state.iterations() % 2 ? "e" : "s");
        benchmark::DoNotOptimize(list.model->list().visibleItems().data());
    }
}
BENCHMARK(BM_SearchFirstLetter)->Unit(benchmark::kMillisecond);

// The peer: each keystroke as a plain lower-case substring scan of the names as stored.
void BM_PeerSubstringScan(benchmark::State& state) {
    LargeList list;
    std::vector<std::string> names;
    for (const auto& rule : list.model->profile().routes) names.push_back(rule.application.name);
    for (const auto& site : list.model->profile().sites) names.push_back(site.domain);
    for (const auto& group : list.model->profile().groups) names.push_back(group.name);
    for (auto& name : names)
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string& query = kKeystrokes[next];
        std::vector<const std::string*> found;
        for (const auto& name : names)
            if (name.find(query) != std::string::npos) found.push_back(&name);
        benchmark::DoNotOptimize(found.data());
        next = (next + 1) % kKeystrokes.size();
    }
}
BENCHMARK(BM_PeerSubstringScan)->Unit(benchmark::kMillisecond);

// A Shift-click from the first line to the last of the whole list, then a plain click.
void BM_ShiftClickWholeList(benchmark::State& state) {
    LargeList list;
    const auto items = list.model->list().items();
    for (auto _ : state) {
        list.model->list().select(items.front().id());
        list.model->list().select(items.back().id(), ClickModifiers{true, false});
        benchmark::DoNotOptimize(list.model->selection().size());
    }
}
BENCHMARK(BM_ShiftClickWholeList)->Unit(benchmark::kMillisecond);

std::string pastedSites() {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "https://www." + domain(10000 + i) + "/path\n";
    return text;
}

// One site sheet with 5,000 pasted sites, as a new group, into a profile of 200 apps and no
// sites: checked, added, tidied, saved to the profile file, the push scheduled.
void BM_AddFiveThousandPastedSites(benchmark::State& state) {
    LargeList list;
    RoutingProfile appsOnly = list.model->profile();
    appsOnly.sites.clear();
    appsOnly.groups.clear();
    SiteDraft draft;
    draft.kind = SiteDraft::Kind::several;
    draft.text = pastedSites();
    draft.proxyID = appsOnly.proxies.front().id;
    for (auto _ : state) {
        state.PauseTiming();
        list.model->profile.set(appsOnly);
        state.ResumeTiming();
        const auto refused = list.model->sites().addSites(draft, std::nullopt);
        if (refused) state.SkipWithError(refused->c_str());
    }
}
BENCHMARK(BM_AddFiveThousandPastedSites)->Unit(benchmark::kMillisecond);

// The peer: normalising the same 5,000 pasted lines alone.
void BM_PeerNormaliseFiveThousandDomains(benchmark::State& state) {
    std::vector<std::string> lines;
    for (int i = 0; i < 5000; ++i) lines.push_back("https://www." + domain(10000 + i) + "/path");
    for (auto _ : state)
        for (const auto& line : lines) benchmark::DoNotOptimize(SiteRule::normalizedDomain(line, false));
}
BENCHMARK(BM_PeerNormaliseFiveThousandDomains)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorlane

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
