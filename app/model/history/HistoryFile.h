#pragma once
// The file "activity.json": one compact JSON object with
//   "minutes":   [id, {"<minute>": HistoryMinute, ...}, id, {...}, ...]  (identifiers and bucket
//                objects alternating),
//   "journal":   [JournalEntry, ...] in the order of appending,
//   "incidents": [Incident, ...] (always written; may be absent when reading),
// every date an ISO-8601 string in UTC to the whole second. A full day of 200 items is some
// 40 MB, so the minutes are written and read by hand (and with simdjson) rather than through a
// document tree.
#include <optional>
#include <string>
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

std::string encode(const std::unordered_map<Uuid, MinuteBuckets>& minutes, const std::vector<JournalEntry>& journal,
                   const std::unordered_map<Uuid, Incident>& incidents);

// Any bad value anywhere fails the whole document with json::DecodeError.
Stored decode(const std::string& text);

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

}  // namespace vorlane::HistoryFile
