#pragma once
// The app's memory of what happened: per tracked app, site and group the minute history of the
// last day, the journal, and the incidents the extension reported, kept in "activity.json".
// Owned by the app model and used on its thread only. Saving hands a snapshot to the app's file
// writer: each item's minutes are shared with the snapshot and copied only when a poll changes
// them while the snapshot is still being written.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/model/history/HistoryMinute.h"
#include "app/model/history/JournalEntry.h"
#include "app/model/history/JournalEvent.h"
#include "app/model/history/TimelineBar.h"
#include "app/model/history/Tracked.h"
#include "app/services/BackgroundWork.h"
#include "app/services/FileWrites.h"
#include "engine/model/RoutingProfile.h"
#include "engine/protocol/EngineStatus.h"
#include "engine/protocol/Incident.h"

namespace vorlane {

class History {
public:
    static constexpr std::size_t kJournalLimit = 1000;
    static constexpr double kJournalAge = 2'592'000;  // 30 days
    static constexpr double kSaveInterval = 60;
    static constexpr std::int64_t kMinuteWindow = 1440;  // minutes kept per item
    static constexpr double kIncidentAge = 86'400;       // incidents that ended earlier are dropped
    static constexpr double kIncidentSettle = 4.0;       // the extension's merge window and a second
    // A larger file is no history file: it is set aside without being read.
    static constexpr std::uintmax_t kFileSizeLimit = 256ull * 1024 * 1024;
    // Lines and incident reasons of earlier versions that carry it are dropped when loading.
    static constexpr std::string_view kLegacyPhrase = "отклонил подключение: код";

    // Given the end of an unprotected period, the rules it concerned.
    using AffectedRules = std::function<std::set<Uuid>(Date)>;

    // With a path: loads the file when it exists. A file that cannot be read or decoded is moved
    // aside ("<name>.unreadable-<time>") and the history starts empty. Without a path nothing is
    // ever read or written. Saves go through `writes`, or, without it, are made at once.
    History(std::optional<std::string> path, Date now, FileWrites* writes = nullptr);
    // The same, the file read and decoded on `loader` (off the caller's thread: a full day takes
    // tens of milliseconds); the history fills in when it is in, and then `loaded` runs (at once
    // when there is no file to read). Until then the history records polls and lines as usual,
    // folded into what the file held once it is in (what was recorded meanwhile wins), and never
    // saves: the file is the fuller record.
    History(std::optional<std::string> path, Date now, FileWrites* writes, BackgroundWork& loader,
            std::function<void(const History&)> loaded);
    // Whether the file is still being read.
    bool loading() const { return loading_; }

    // Adds a journal line rendered from the event; keeps the newest 1000 lines and drops lines
    // more than 30 days older than the new one.
    void append(const JournalEvent& event, std::optional<Uuid> route, JournalEntry::Kind kind, Date date,
                std::optional<Date> end = std::nullopt);

    // One status poll (`status` absent while the extension is not running): the minute buckets
    // of every tracked item, its proxy outages, the incidents; then a save when one is due.
    void ingest(const RoutingProfile& profile, const std::optional<EngineStatus>& status, bool paused, Date now,
                const AffectedRules& affected);

    // Writes the file when there are changes and either `force` is set or the last attempt lies
    // more than a minute back. A failed write keeps the changes for the next attempt.
    void save(Date now, bool force);

    // The sample day of the demo: generated minutes, an outage and incidents with their lines.
    void seedSamples(const RoutingProfile& profile, Date now);

    // `count` bars of `minutesPerBar` minutes each, oldest first, the last ending with the minute
    // of `now`. `shared`: updates count as unprotected time. Empty unless both are positive.
    std::vector<TimelineBar> bars(const Uuid& id, int count, int minutesPerBar, bool shared, Date now) const;
    // The lines of one rule (or all lines), newest first.
    std::vector<JournalEntry> journalOf(const std::optional<Uuid>& route) const;
    // Whether `gap` is a gap of the extension without the kernel guard that concerns `rule` and
    // overlaps start..end: the rule's app may then have connected directly, and nobody counted it.
    static bool unguardedGapOverlaps(const Incident& gap, const Uuid& rule, Date start, Date end);
    // The incidents that concern a rule and ended at or after `since`, newest first.
    std::vector<Incident> incidentsOf(const Uuid& rule, Date since) const;

    const std::vector<JournalEntry>& journal() const { return journal_; }
    // A copy of every item's minutes (for tests and tools: a full day is large).
    std::unordered_map<Uuid, MinuteBuckets> minutes() const;
    const std::unordered_map<Uuid, Incident>& incidents() const { return incidents_; }
    const std::unordered_set<Uuid>& journaled() const { return journaled_; }
    const std::unordered_map<Uuid, Date>& outages() const { return outages_; }
    // Changes not yet known to be on disk.
    bool isDirty() const { return changes_ != saved_->changes; }
    const std::optional<std::string>& path() const { return path_; }
    // Where an unreadable file was moved at start, if one was.
    const std::optional<std::string>& setAside() const { return setAside_; }

private:
    struct Poll;  // what one ingest knows of the status (HistoryIngest.cpp)

    // What reading the file found, with where an unreadable one was moved (on any thread).
    struct Loaded;
    static std::shared_ptr<Loaded> read(const std::string& path, Date now);
    // Takes in what was read, under what was recorded since.
    void adopt(Loaded& loaded);
    void changed() { ++changes_; }
    // The item's minutes, not shared with a snapshot being written.
    MinuteBuckets& writableMinutes(const Uuid& id);
    void ingestItem(const Tracked& item, const Poll& poll);
    void mergeIncidents(const RoutingProfile& profile, const std::vector<Tracked>& tracked,
                        const std::optional<EngineStatus>& status, Date now, const AffectedRules& affected);

    std::unordered_map<Uuid, std::shared_ptr<MinuteBuckets>> minutes_;
    std::vector<JournalEntry> journal_;
    std::unordered_map<Uuid, Incident> incidents_;
    std::unordered_set<Uuid> journaled_;
    std::unordered_map<Uuid, Date> outages_;
    std::uint64_t changes_ = 0;
    // How many changes are known to be on disk; shared with the saves under way, which report
    // after the call that queued them has returned.
    struct Saved {
        std::uint64_t changes = 0;
    };
    std::shared_ptr<Saved> saved_ = std::make_shared<Saved>();
    std::optional<Date> savedAt_;  // the last save attempt
    std::optional<std::string> path_;
    std::optional<std::string> setAside_;
    // False when an unreadable file could not be moved aside: it is then never overwritten.
    bool writable_ = true;
    bool loading_ = false;
    // Gone with the history: a read that ends later finds nothing to fill.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    FileWrites* writes_;  // null: written at once
};

}  // namespace vorlane
