#pragma once
// Folds each status poll into the history: the minute buckets of every rule, proxy outages,
// and the incidents the engine reported, with the rules an unprotected period concerned (those
// whose app ran before it ended). The history owns its file; it is written off the main thread.
#include <memory>
#include <set>

#include "app/model/EngineSync.h"
#include "app/model/ProfileStore.h"
#include "app/model/history/History.h"
#include "app/services/Workspace.h"
#include "platform/Clock.h"
#include "engine/support/Date.h"

namespace vorlane {

class HistoryRecorder {
public:
    // Reads the store's profile, the engine's status and the processes of `workspace`.
    HistoryRecorder(ProfileStore& store, EngineSync& engine, Workspace& workspace, const platform::Clock& clock,
                    std::unique_ptr<History> history);

    History& history() { return *history_; }
    const History& history() const { return *history_; }

    // A poll that reached the engine, or failed and keeps the last status.
    void recordPoll();
    // A poll while the engine does not run.
    void recordWithoutEngine();
    // The rules an unprotected period ending at `date` concerned.
    std::set<Uuid> affectedItems(Date date) const;

private:
    ProfileStore& store_;
    EngineSync& engine_;
    Workspace& workspace_;
    const platform::Clock& clock_;
    std::unique_ptr<History> history_;
};

}  // namespace vorlane
