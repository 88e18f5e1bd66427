#pragma once
// The app's model over its real services on a bad day: systemd takes calls and never answers,
// every look at the processes takes a third of a second, and the history file is some 40 MB.
// While it works (the engine's start, polls, a look at the processes every second, an edit of
// the profile and of the settings every quarter second, a save of the whole history) a 1 ms
// timer measures the longest time the main thread's event loop went without turning.
#include <memory>
#include <string>

#include "engine/model/RoutingProfile.h"

namespace vorlane::testing {

class StallScenario {
public:
    // Prepares the files (the history of every app rule of `profile`, a full day of minutes)
    // and builds the model over them; the start-up is not measured.
    explicit StallScenario(RoutingProfile profile);
    ~StallScenario();
    StallScenario(const StallScenario&) = delete;
    StallScenario& operator=(const StallScenario&) = delete;

    // Starts the model and works for `seconds`; the longest stall of the loop, in milliseconds.
    double run(double seconds);
    // The same loop and probe with nothing of the app in it: the yardstick.
    static double idleLoop(double seconds);

    // The size of the history file the model read at start.
    std::uintmax_t historyBytes() const;
    // Whether the model's profile and history reached their files during the run.
    bool wroteFiles() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace vorlane::testing
