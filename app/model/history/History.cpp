// The history store: loading "activity.json", the journal's limits, and saving.
#include "app/model/history/History.h"

#include <algorithm>
#include <filesystem>

#include "app/model/ModelLog.h"
#include "app/model/history/HistoryFile.h"
#include "app/services/AppFiles.h"
#include "platform/AtomicFile.h"

namespace vorlane {
namespace {

bool containsLegacyPhrase(std::string_view text) { return text.find(History::kLegacyPhrase) != std::string_view::npos; }

}  // namespace

History::History(std::optional<std::string> path, Date now) : path_(std::move(path)) { load(now); }

void History::load(Date now) {
    if (!path_) return;
    auto loaded = HistoryFile::load(*path_, kFileSizeLimit);
    if (std::holds_alternative<HistoryFile::Missing>(loaded)) return;
    auto* stored = std::get_if<HistoryFile::Stored>(&loaded);
    if (!stored) {
        // Kept for the user rather than overwritten by the next save.
        const auto& problem = std::get<HistoryFile::Unreadable>(loaded).reason;
        setAside_ = moveUnreadableAside(*path_, now);
        if (setAside_) {
            ModelLog::notice("history: " + *path_ + " could not be read (" + problem + "); moved to " + *setAside_);
        } else {
            writable_ = false;
            ModelLog::error("history: " + *path_ + " could not be read (" + problem +
                            ") nor moved aside; it will not be written");
        }
        return;
    }

    minutes_ = std::move(stored->minutes);
    journal_.reserve(stored->journal.size());
    for (auto& entry : stored->journal) {
        if (!entry.event) continue;
        if (entry.end && containsLegacyPhrase(entry.text)) continue;
        journal_.push_back(std::move(entry));
    }
    if (stored->incidents) {
        for (auto& incident : *stored->incidents) {
            if (incident.reason && containsLegacyPhrase(*incident.reason)) continue;
            // Of two incidents with one id (never written by the app) the later one stays.
            const auto id = incident.id;
            incidents_.insert_or_assign(id, std::move(incident));
        }
    }
    // Incidents read from the file already have their journal lines.
    for (const auto& [id, incident] : incidents_) journaled_.insert(id);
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
    dirty_ = true;
}

void History::save(Date now, bool force) {
    if (!path_ || !dirty_ || !writable_) return;
    // Due a minute after the last attempt, and at once when the clock was set back past it.
    const bool due = !savedAt_ || now - *savedAt_ > kSaveInterval || now < *savedAt_;
    if (!force && !due) return;
    // A failed attempt still counts, so that retries come once a minute.
    savedAt_ = now;
    try {
        std::error_code ignored;
        const auto folder = std::filesystem::path(*path_).parent_path();
        if (!folder.empty() && !std::filesystem::exists(folder, ignored)) makePrivateFolders(folder.string());
        // Encoded piece by piece into the temporary file: a full day is some 40 MB of text.
        platform::writeFileAtomically(
            *path_,
            [this](const platform::ContentsSink& write) { HistoryFile::encode(minutes_, journal_, incidents_, write); },
            0600);
        dirty_ = false;
    } catch (const std::exception& error) {
        ModelLog::error("history: saving " + *path_ + " failed: " + error.what());
    }
}

}  // namespace vorlane
