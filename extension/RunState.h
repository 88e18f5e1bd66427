#pragma once
// Whether the engine runs, and the beats that tell the next run how this one ended: a beat at
// the start and each second while it runs, a clean one at the stop. The lock keeps a timer's
// beat from landing after the clean one.
#include <mutex>

#include "engine/support/Date.h"
#include "extension/Heartbeat.h"

namespace vorlane {

class RunState {
public:
    explicit RunState(Heartbeat& heartbeat) : heartbeat_(heartbeat) {}

    // The state folder is shared: the engine does not start, and nothing is written into the
    // folder, not even at the stop.
    void refuseFolder();
    // The first beat, at the start.
    void beat(Date now);
    // A beat while the engine runs; false, and no beat, once it stopped.
    bool beatWhileRunning(Date now);
    // Marks the engine stopped and writes the clean beat; whether files may be written.
    bool stop(Date now);
    bool stopped() const;

private:
    Heartbeat& heartbeat_;
    mutable std::mutex lock_;
    bool stopped_ = false;
    bool folderRefused_ = false;
};

}  // namespace vorlane
