#pragma once
// The file "activity.json": one compact JSON object with
//   "minutes":   [id, {"<minute>": HistoryMinute, ...}, id, {...}, ...]  (identifiers and bucket
//                objects alternating),
//   "journal":   [JournalEntry, ...] in the order of appending,
//   "incidents": [Incident, ...] (always written; may be absent when reading),
// every date an ISO-8601 string in UTC to the whole second. A full day of 200 items is some
// 40 MB, so the minutes are written by hand rather than through a document tree, and read back
// front to back in that form (CompactHistory.h); a file in any other form is read with simdjson.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "app/model/history/HistoryMinute.h"
#include "app/model/history/JournalEntry.h"
#include "engine/protocol/Incident.h"
#include "engine/support/Json.h"
#include "engine/support/Uuid.h"

namespace vorlane::HistoryFile {

struct Stored {
    std::unordered_map<Uuid, MinuteBuckets> minutes;
    std::vector<JournalEntry> journal;
    std::optional<std::vector<Incident>> incidents;
};

// The file's text, handed to `write` in pieces of a few hundred kilobytes: a full day is never
// held whole in memory.
void encode(const std::unordered_map<Uuid, MinuteBuckets>& minutes, const std::vector<JournalEntry>& journal,
            const std::unordered_map<Uuid, Incident>& incidents, const std::function<void(std::string_view)>& write);
// The same, from minutes shared with the history (a snapshot of it).
void encode(const std::unordered_map<Uuid, std::shared_ptr<MinuteBuckets>>& minutes,
            const std::vector<JournalEntry>& journal, const std::unordered_map<Uuid, Incident>& incidents,
            const std::function<void(std::string_view)>& write);
// The same text in one piece.
std::string encode(const std::unordered_map<Uuid, MinuteBuckets>& minutes, const std::vector<JournalEntry>& journal,
                   const std::unordered_map<Uuid, Incident>& incidents);

// Whether the text to decode holds the minutes, or is what follows them in a file whose minutes
// were read already (then "minutes" must not appear in it).
enum class Minutes { required, alreadyRead };

// Any bad value anywhere fails the whole document with json::DecodeError.
Stored decode(const std::string& text, Minutes minutes = Minutes::required);

// A bucket key: a whole number in decimal, nothing else.
std::optional<std::int64_t> minuteKey(std::string_view text);

// An incident in the file's form (dates as ISO-8601 strings).
Json encodeIncident(const Incident& incident);
Incident decodeIncident(const Json& value);

// What reading the file found.
struct Missing {};
struct Unreadable {
    std::string reason;
};
using ReadResult = std::variant<Missing, Unreadable, std::string>;

// The file's text, read with the spare room the fast reader wants; a file over `sizeLimit`
// bytes is not read.
ReadResult read(const std::string& path, std::uintmax_t sizeLimit);

// The file read and decoded; an undecodable file is Unreadable with the reason. A file in the
// form that encode writes is read without a copy of its text (see CompactHistory.h); any other
// is read whole and decoded.
using LoadResult = std::variant<Missing, Unreadable, Stored>;
LoadResult load(const std::string& path, std::uintmax_t sizeLimit);

}  // namespace vorlane::HistoryFile
