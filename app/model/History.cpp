#include "app/model/History.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/services/AppFiles.h"
#include "platform/AtomicFile.h"

namespace vorlane {

History::History(std::optional<std::string> path, Date now) : path_(std::move(path)) {
    if (!path_) return;
    std::string text;
    try {
        text = platform::readFile(*path_);
    } catch (const std::system_error&) {
        return;  // no file yet
    }
    try {
        const Json root = json::parse(text);
        json::requireObject(root, "a history");
        if (!root.contains("minutes") || !root.contains("journal")) json::fail("missing lists");
        journal_ = json::decode<std::vector<JournalEntry>>(root.at("journal"));
        minutes_ = root.at("minutes");
        if (root.contains("incidents") && root.at("incidents").is_array()) incidents_ = root.at("incidents");
    } catch (const std::exception&) {
        journal_.clear();
        moveUnreadableAside(*path_, now);
    }
}

void History::append(const JournalEvent& event, std::optional<Uuid> route, JournalEntry::Kind kind, Date date,
                     std::optional<Date> end) {
    JournalEntry entry;
    entry.date = date;
    entry.route = route;
    entry.kind = kind;
    entry.text = event.text(date);
    entry.end = end;
    entry.event = event;
    journal_.push_back(std::move(entry));
    const Date oldest = date - kJournalDays * 86400;
    std::erase_if(journal_, [oldest](const JournalEntry& e) { return e.date < oldest; });
    if (journal_.size() > kJournalLimit) journal_.erase(journal_.begin(), journal_.end() - kJournalLimit);
    dirty_ = true;
}

void History::ingest(const RoutingProfile&, const std::optional<EngineStatus>&, bool, Date now,
                     const std::function<std::set<Uuid>(Date)>&) {
    save(now, false);
}

void History::save(Date now, bool force) {
    if (!path_ || !dirty_) return;
    if (!force && savedAt_ && now - *savedAt_ < kSaveInterval) return;
    savedAt_ = now;
    try {
        makePrivateFolders(std::filesystem::path(*path_).parent_path().string());
        const Json root{{"minutes", minutes_}, {"journal", json::encode(journal_)}, {"incidents", incidents_}};
        platform::writeFileAtomically(*path_, json::dump(root), 0600);
        dirty_ = false;
    } catch (const std::exception&) {
        // Kept dirty: the next save tries again.
    }
}

void History::seedSamples(const RoutingProfile& profile, Date now) {
    if (!profile.routes.empty()) {
        append(JournalEvent::timezone(profile.routes.front().timezone), profile.routes.front().id,
               JournalEntry::Kind::change, now - 3600);
    }
    append(JournalEvent::paused(), std::nullopt, JournalEntry::Kind::warning, now - 1800);
    append(JournalEvent::resumed(), std::nullopt, JournalEntry::Kind::info, now - 1500);
}

}  // namespace vorlane
