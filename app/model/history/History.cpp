// The history store: loading "activity.json", the journal's limits, and saving.
#include "app/model/history/History.h"

#include <algorithm>

#include "app/model/ModelLog.h"
#include "app/model/history/HistoryFile.h"
#include "app/services/AppFiles.h"

namespace vorlane {
namespace {

bool containsLegacyPhrase(std::string_view text) { return text.find(History::kLegacyPhrase) != std::string_view::npos; }

}  // namespace

struct History::Loaded {
    HistoryFile::LoadResult result;
    std::optional<std::string> setAside;
};

History::History(std::optional<std::string> path, Date now, FileWrites* writes)
    : path_(std::move(path)), writes_(writes) {
    if (!path_) return;
    adopt(*read(*path_, now));
}

History::History(std::optional<std::string> path, Date now, FileWrites* writes, BackgroundWork& loader,
                 std::function<void(const History&)> loaded)
    : path_(std::move(path)), writes_(writes) {
    if (!path_) {
        if (loaded) loaded(*this);
        return;
    }
    loading_ = true;
    loader.post([path = *path_, now, alive = std::weak_ptr<int>(alive_), this,
                 loaded = std::move(loaded)]() -> std::function<void()> {
        auto found = read(path, now);
        return [found, alive, this, loaded] {
            if (alive.expired()) return;
            adopt(*found);
            if (loaded) loaded(*this);
        };
    });
}

std::unordered_map<Uuid, MinuteBuckets> History::minutes() const {
    std::unordered_map<Uuid, MinuteBuckets> out;
    for (const auto& [id, buckets] : minutes_) out.emplace(id, *buckets);
    return out;
}

MinuteBuckets& History::writableMinutes(const Uuid& id) {
    auto& shared = minutes_[id];
    if (!shared) {
        shared = std::make_shared<MinuteBuckets>();
    } else if (shared.use_count() > 1) {
        // A snapshot being written holds these: it keeps its copy.
        shared = std::make_shared<MinuteBuckets>(*shared);
    }
    return *shared;
}

std::shared_ptr<History::Loaded> History::read(const std::string& path, Date now) {
    auto loaded = std::make_shared<Loaded>(Loaded{HistoryFile::load(path, kFileSizeLimit), std::nullopt});
    // Kept for the user rather than overwritten by the next save.
    if (std::holds_alternative<HistoryFile::Unreadable>(loaded->result)) loaded->setAside = moveUnreadableAside(path, now);
    return loaded;
}

void History::adopt(Loaded& loaded) {
    loading_ = false;
    if (std::holds_alternative<HistoryFile::Missing>(loaded.result)) return;
    auto* stored = std::get_if<HistoryFile::Stored>(&loaded.result);
    if (!stored) {
        const auto& problem = std::get<HistoryFile::Unreadable>(loaded.result).reason;
        setAside_ = loaded.setAside;
        if (setAside_) {
            ModelLog::notice("history: " + *path_ + " could not be read (" + problem + "); moved to " + *setAside_);
        } else {
            writable_ = false;
            ModelLog::error("history: " + *path_ + " could not be read (" + problem +
                            ") nor moved aside; it will not be written");
        }
        return;
    }

    // What was recorded while the file was read stays; the file fills in around it.
    for (auto& [id, buckets] : stored->minutes) {
        if (!minutes_.contains(id)) {
            minutes_.emplace(id, std::make_shared<MinuteBuckets>(std::move(buckets)));
            continue;
        }
        MinuteBuckets& kept = writableMinutes(id);
        for (auto& [minute, bucket] : buckets) kept.emplace(minute, bucket);
    }
    std::vector<JournalEntry> journal;
    journal.reserve(stored->journal.size() + journal_.size());
    for (auto& entry : stored->journal) {
        if (!entry.event) continue;
        if (entry.end && containsLegacyPhrase(entry.text)) continue;
        journal.push_back(std::move(entry));
    }
    // Lines added meanwhile are the newest.
    for (auto& entry : journal_) journal.push_back(std::move(entry));
    if (journal.size() > kJournalLimit) {
        journal.erase(journal.begin(), journal.begin() + static_cast<std::ptrdiff_t>(journal.size() - kJournalLimit));
    }
    journal_ = std::move(journal);
    if (stored->incidents) {
        std::unordered_map<Uuid, Incident> fromFile;
        for (auto& incident : *stored->incidents) {
            if (incident.reason && containsLegacyPhrase(*incident.reason)) continue;
            // Of two incidents with one id (never written by the app) the later one stays.
            const auto id = incident.id;
            fromFile.insert_or_assign(id, std::move(incident));
        }
        // Incidents read from the file already have their journal lines.
        for (auto& [id, incident] : fromFile) {
            journaled_.insert(id);
            incidents_.try_emplace(id, std::move(incident));
        }
    }
}

void History::append(const JournalEvent& event, std::optional<Uuid> route, JournalEntry::Kind kind, Date date,
                     std::optional<Date> end) {
    if (journal_.size() >= kJournalLimit)
        journal_.erase(journal_.begin(), journal_.begin() + static_cast<std::ptrdiff_t>(journal_.size() - (kJournalLimit - 1)));
    journal_.push_back(JournalEntry{.id = Uuid::random(),
                                    .date = date,
                                    .route = route,
                                    .kind = kind,
                                    .text = event.text(date),
                                    .end = end,
                                    .event = event});
    // Older than 30 days before the new line; lines dated after it (an incident's line carries
    // the incident's start) stay.
    std::erase_if(journal_, [date](const JournalEntry& entry) { return date - entry.date > kJournalAge; });
    changed();
}

void History::save(Date now, bool force) {
    if (!path_ || !isDirty() || !writable_ || loading_) return;
    // Due a minute after the last attempt, and at once when the clock was set back past it.
    const bool due = !savedAt_ || now - *savedAt_ > kSaveInterval || now < *savedAt_;
    if (!force && !due) return;
    // A failed attempt still counts, so that retries come once a minute.
    savedAt_ = now;
    struct Snapshot {
        std::unordered_map<Uuid, std::shared_ptr<MinuteBuckets>> minutes;
        std::vector<JournalEntry> journal;
        std::unordered_map<Uuid, Incident> incidents;
    };
    auto snapshot = std::make_shared<const Snapshot>(Snapshot{minutes_, journal_, incidents_});
    const std::uint64_t generation = changes_;
    // Encoded piece by piece into the temporary file, on the writer's thread: a full day is
    // some 40 MB of text.
    FileWrite file{*path_,
                   [snapshot](const platform::ContentsSink& sink) {
                       HistoryFile::encode(snapshot->minutes, snapshot->journal, snapshot->incidents, sink);
                   },
                   0600, true,
                   [saved = std::weak_ptr(saved_), generation, path = *path_](std::optional<std::string> error) {
                       if (error) {
                           ModelLog::error("history: saving " + path + " failed: " + *error);
                           return;
                       }
                       if (const auto state = saved.lock()) state->changes = std::max(state->changes, generation);
                   }};
    if (writes_) {
        writes_->write(std::move(file));
    } else {
        ImmediateFileWrites().write(std::move(file));
    }
}

}  // namespace vorlane
