// Writing "activity.json", reading its bytes, and the file form of incidents.
#include "app/model/history/HistoryFile.h"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/model/history/CompactForm.h"
#include "app/model/history/CompactHistory.h"
#include "app/model/history/IsoDate.h"

namespace vorlane::HistoryFile {
namespace {

// Room past the end of the text that the reader may touch (simdjson's padding).
constexpr std::size_t kSpareRoom = 64;
// The size of the pieces handed to the sink: large enough for few writes, small enough to stay
// in memory that has been touched before.
constexpr std::size_t kPieceLength = 256 * 1024;

// Gathers the text in a buffer of one piece's size and hands each full piece to the sink.
class Pieces {
public:
    explicit Pieces(const std::function<void(std::string_view)>& write) : write_(write), buffer_(kPieceLength) {}

    void text(std::string_view value) {
        if (value.size() > buffer_.size() - used_) {
            flush();
            if (value.size() > buffer_.size()) return write_(value);
        }
        std::memcpy(buffer_.data() + used_, value.data(), value.size());
        used_ += value.size();
    }
    void number(std::int64_t value) {
        if (buffer_.size() - used_ < kLongestNumber) flush();
        used_ = static_cast<std::size_t>(std::to_chars(buffer_.data() + used_, buffer_.data() + buffer_.size(), value).ptr -
                                         buffer_.data());
    }
    void flag(bool value) { text(value ? "true" : "false"); }
    void flush() {
        if (used_ > 0) write_({buffer_.data(), used_});
        used_ = 0;
    }

private:
    static constexpr std::size_t kLongestNumber = 20;  // "-9223372036854775808"
    const std::function<void(std::string_view)>& write_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// "<minute>":{"activity":{...},"mode":"...","proxyDown":b,"paused":b}
void putBucket(Pieces& out, std::int64_t minute, const HistoryMinute& bucket) {
    using namespace CompactForm;
    out.text("\"");
    out.number(minute);
    out.text("\"");
    out.text(kActivity);
    out.number(bucket.activity.minute);
    out.text(kBytes);
    out.number(bucket.activity.bytes);
    out.text(kOpened);
    out.number(bucket.activity.opened);
    out.text(kRefused);
    out.number(bucket.activity.refused);
    out.text(kBlocked);
    out.number(bucket.activity.blocked);
    out.text(kMode);
    out.text("\"");
    out.text(rawValue(bucket.mode));
    out.text("\"");
    out.text(kProxyDown);
    out.flag(bucket.proxyDown);
    out.text(kPaused);
    out.flag(bucket.paused);
    out.text(kEnd);
}

// About the length of one written bucket, to size a whole text once.
constexpr std::size_t kBucketLength = 150;

const MinuteBuckets& bucketsOf(const MinuteBuckets& buckets) { return buckets; }
const MinuteBuckets& bucketsOf(const std::shared_ptr<MinuteBuckets>& buckets) { return *buckets; }

template <class Minutes>
void encodeMinutes(const Minutes& minutes, const std::vector<JournalEntry>& journal,
                   const std::unordered_map<Uuid, Incident>& incidents, const std::function<void(std::string_view)>& write) {
    // The small parts first, so that a failure to encode them writes nothing.
    Json journalArray = Json::array();
    for (const auto& entry : journal) journalArray.push_back(json::encode(entry));
    Json incidentArray = Json::array();
    for (const auto& [id, incident] : incidents) incidentArray.push_back(encodeIncident(incident));
    const auto journalText = json::dump(journalArray);
    const auto incidentText = json::dump(incidentArray);

    Pieces out(write);
    out.text(CompactForm::kStart);
    bool firstItem = true;
    for (const auto& [id, items] : minutes) {
        if (!firstItem) out.text(",");
        firstItem = false;
        out.text("\"");
        out.text(id.text());
        out.text(R"(",{)");
        bool firstBucket = true;
        for (const auto& [minute, bucket] : bucketsOf(items)) {
            if (!firstBucket) out.text(",");
            firstBucket = false;
            putBucket(out, minute, bucket);
        }
        out.text("}");
    }
    out.text(CompactForm::kJournal);
    out.text(journalText);
    out.text(CompactForm::kIncidents);
    out.text(incidentText);
    out.text("}");
    out.flush();
}

}  // namespace

void encode(const std::unordered_map<Uuid, MinuteBuckets>& minutes, const std::vector<JournalEntry>& journal,
            const std::unordered_map<Uuid, Incident>& incidents, const std::function<void(std::string_view)>& write) {
    encodeMinutes(minutes, journal, incidents, write);
}

void encode(const std::unordered_map<Uuid, std::shared_ptr<MinuteBuckets>>& minutes,
            const std::vector<JournalEntry>& journal, const std::unordered_map<Uuid, Incident>& incidents,
            const std::function<void(std::string_view)>& write) {
    encodeMinutes(minutes, journal, incidents, write);
}

std::string encode(const std::unordered_map<Uuid, MinuteBuckets>& minutes, const std::vector<JournalEntry>& journal,
                   const std::unordered_map<Uuid, Incident>& incidents) {
    std::size_t buckets = 0;
    for (const auto& [id, items] : minutes) buckets += items.size();
    std::string out;
    out.reserve(buckets * kBucketLength + minutes.size() * 48 + journal.size() * 512 + incidents.size() * 256 + 64);
    encode(minutes, journal, incidents, [&out](std::string_view piece) { out += piece; });
    return out;
}

Json encodeIncident(const Incident& incident) {
    Json out = json::encode(incident);
    out["start"] = IsoDate::format(incident.start);
    out["end"] = IsoDate::format(incident.end);
    return out;
}

Incident decodeIncident(const Json& value) {
    json::requireObject(value, "an incident");
    // The engine's form with the dates turned into its numbers.
    Json engineForm = value;
    for (const char* key : {"start", "end"}) {
        const auto it = value.find(key);
        if (it == value.end() || it->is_null()) json::fail(std::string("missing required key \"") + key + "\"");
        try {
            engineForm[key] = json::encode(IsoDate::decode(*it));
        } catch (const json::DecodeError& error) {
            throw json::DecodeError(std::string("\"") + key + "\": " + error.what());
        }
    }
    return json::decode<Incident>(engineForm);
}

namespace {

// Why the file at `path` is not to be read, if it is not: missing, no regular file, or larger
// than `sizeLimit`. Gives its size otherwise.
std::variant<Missing, Unreadable, std::uintmax_t> check(const std::string& path, std::uintmax_t sizeLimit) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return Missing{};
    if (error) return Unreadable{error.message()};
    if (status.type() != std::filesystem::file_type::regular) return Unreadable{"not a regular file"};
    const auto size = std::filesystem::file_size(path, error);
    if (error) return Unreadable{error.message()};
    if (size > sizeLimit) return Unreadable{"larger than " + std::to_string(sizeLimit) + " bytes"};
    return size;
}

}  // namespace

ReadResult read(const std::string& path, std::uintmax_t sizeLimit) {
    const auto checked = check(path, sizeLimit);
    if (std::holds_alternative<Missing>(checked)) return Missing{};
    if (const auto* unreadable = std::get_if<Unreadable>(&checked)) return *unreadable;
    const auto size = std::get<std::uintmax_t>(checked);

    std::ifstream file(path, std::ios::binary);
    if (!file) return Unreadable{"cannot be opened"};
    std::string text;
    text.reserve(static_cast<std::size_t>(size) + kSpareRoom);
    text.resize(static_cast<std::size_t>(size));
    file.read(text.data(), static_cast<std::streamsize>(size));
    if (file.gcount() != static_cast<std::streamsize>(size)) return Unreadable{"read failed"};
    return text;
}

LoadResult load(const std::string& path, std::uintmax_t sizeLimit) {
    const auto checked = check(path, sizeLimit);
    if (std::holds_alternative<Missing>(checked)) return Missing{};
    if (const auto* unreadable = std::get_if<Unreadable>(&checked)) return *unreadable;
    {
        std::ifstream file(path, std::ios::binary);
        if (!file) return Unreadable{"cannot be opened"};
        if (auto stored = readCompact(file)) return std::move(*stored);
    }
    auto text = read(path, sizeLimit);
    if (std::holds_alternative<Missing>(text)) return Missing{};
    if (const auto* unreadable = std::get_if<Unreadable>(&text)) return *unreadable;
    try {
        return decode(std::get<std::string>(text));
    } catch (const json::DecodeError& error) {
        return Unreadable{error.what()};
    }
}

}  // namespace vorlane::HistoryFile
