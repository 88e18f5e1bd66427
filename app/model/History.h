#pragma once
// The app's journal, kept in "activity.json". (The minute history per route and the incidents
// join it with the history subsystem; this store keeps the journal and the file's other lists
// as it found them.)
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/Journal.h"
#include "engine/model/RoutingProfile.h"
#include "engine/protocol/EngineStatus.h"

namespace vorlane {

class History {
public:
    static constexpr std::size_t kJournalLimit = 1000;
    static constexpr double kJournalDays = 30;
    static constexpr double kSaveInterval = 60;

    // With a path: loads the file when it exists (a file that cannot be decoded is moved aside
    // and the history starts empty) and saves to it. Without: in memory only.
    History(std::optional<std::string> path, Date now);

    void append(const JournalEvent& event, std::optional<Uuid> route, JournalEntry::Kind kind, Date date,
                std::optional<Date> end = std::nullopt);
    // One status poll (or, with no status, a minute without engine data).
    void ingest(const RoutingProfile& profile, const std::optional<EngineStatus>& status, bool paused, Date now,
                const std::function<std::set<Uuid>(Date)>& affected);
    // Writes the file when changed and either forced or a minute after the last save.
    void save(Date now, bool force);
    void seedSamples(const RoutingProfile& profile, Date now);

    const std::vector<JournalEntry>& journal() const { return journal_; }
    bool isDirty() const { return dirty_; }
    const std::optional<std::string>& path() const { return path_; }

private:
    std::optional<std::string> path_;
    std::vector<JournalEntry> journal_;
    Json minutes_ = Json::array();
    Json incidents_ = Json::array();
    bool dirty_ = false;
    std::optional<Date> savedAt_;
};

}  // namespace vorlane
