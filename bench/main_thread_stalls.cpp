// How long the app's main thread goes without turning its event loop on a bad day: systemd takes
// calls and never answers, every look at the processes takes a third of a second, the history
// file holds a full day of minutes for 200 apps (some 40 MB), and the list has 200 apps and
// 5,000 sites. While the model starts, polls, looks at the processes every second, edits the
// profile and the settings four times a second and saves the whole history, a 1 ms timer keeps
// the longest gap between two of its turns. The yardstick is the same loop and timer with
// nothing of the app in it, in the same run, the arms alternated.
//
// Goal: the longest stall under 16 ms (one frame at 60 Hz), level with the bare loop.
// Run: build in Release (scripts/bench.sh builds the benchmarks), then
//   build/bench/bench_main_thread_stalls [rounds] [seconds per round]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QCoreApplication>

#include "app/testing/StallScenario.h"
#include "bench/LargeProfile.h"

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Arguments meant for other benchmarks (scripts/bench.sh passes its own on) read as none.
    const int asked = argc > 1 ? std::atoi(argv[1]) : 0;
    const int rounds = asked > 0 ? asked : 5;
    const double secondsAsked = argc > 2 ? std::atof(argv[2]) : 0.0;
    const double seconds = secondsAsked > 0 ? secondsAsked : 5.0;
    std::vector<double> idle, busy;
    for (int round = 0; round < rounds; ++round) {
        idle.push_back(vorlane::testing::StallScenario::idleLoop(seconds));
        vorlane::testing::StallScenario scenario(vorlane::bench::largeProfile());
        busy.push_back(scenario.run(seconds));
        std::printf("round %d: bare loop %.2f ms, app %.2f ms (history %.1f MB, files written: %s)\n", round + 1,
                    idle.back(), busy.back(), static_cast<double>(scenario.historyBytes()) / 1e6,
                    scenario.wroteFiles() ? "yes" : "no");
    }
    std::printf("longest stall, median of %d rounds [max]: bare loop %.2f ms [%.2f], app %.2f ms [%.2f]\n", rounds,
                median(idle), *std::max_element(idle.begin(), idle.end()), median(busy),
                *std::max_element(busy.begin(), busy.end()));
    return 0;
}
