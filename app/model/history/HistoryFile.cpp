// Writing "activity.json", reading its bytes, and the file form of incidents.
#include "app/model/history/HistoryFile.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/model/history/IsoDate.h"

namespace vorlane::HistoryFile {
namespace {

// Room past the end of the text that the reader may touch (simdjson's padding).
constexpr std::size_t kSpareRoom = 64;

void appendInteger(std::string& out, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void appendBool(std::string& out, bool value) { out += value ? "true" : "false"; }

// {"activity":{"minute":M,"bytes":B,"opened":O,"refused":R,"blocked":K},"mode":"...","proxyDown":b,"paused":b}
void appendMinute(std::string& out, const HistoryMinute& bucket) {
    out += R"({"activity":{"minute":)";
    appendInteger(out, bucket.activity.minute);
    out += R"(,"bytes":)";
    appendInteger(out, bucket.activity.bytes);
    out += R"(,"opened":)";
    appendInteger(out, bucket.activity.opened);
    out += R"(,"refused":)";
    appendInteger(out, bucket.activity.refused);
    out += R"(,"blocked":)";
    appendInteger(out, bucket.activity.blocked);
    out += R"(},"mode":")";
    out += rawValue(bucket.mode);
    out += R"(","proxyDown":)";
    appendBool(out, bucket.proxyDown);
    out += R"(,"paused":)";
    appendBool(out, bucket.paused);
    out += '}';
}

// About the length of one written bucket, to size the text once.
constexpr std::size_t kBucketLength = 150;

}  // namespace

std::string encode(const std::unordered_map<Uuid, MinuteBuckets>& minutes, const std::vector<JournalEntry>& journal,
                   const std::unordered_map<Uuid, Incident>& incidents) {
    Json journalArray = Json::array();
    for (const auto& entry : journal) journalArray.push_back(json::encode(entry));
    Json incidentArray = Json::array();
    for (const auto& [id, incident] : incidents) incidentArray.push_back(encodeIncident(incident));
    const auto journalText = json::dump(journalArray);
    const auto incidentText = json::dump(incidentArray);

    std::size_t buckets = 0;
    for (const auto& [id, items] : minutes) buckets += items.size();
    std::string out;
    out.reserve(buckets * kBucketLength + minutes.size() * 48 + journalText.size() + incidentText.size() + 64);

    out += R"({"minutes":[)";
    bool firstItem = true;
    for (const auto& [id, items] : minutes) {
        if (!firstItem) out += ',';
        firstItem = false;
        out += '"';
        out += id.text();
        out += R"(",{)";
        bool firstBucket = true;
        for (const auto& [minute, bucket] : items) {
            if (!firstBucket) out += ',';
            firstBucket = false;
            out += '"';
            appendInteger(out, minute);
            out += R"(":)";
            appendMinute(out, bucket);
        }
        out += '}';
    }
    out += R"(],"journal":)";
    out += journalText;
    out += R"(,"incidents":)";
    out += incidentText;
    out += '}';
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

ReadResult read(const std::string& path, std::uintmax_t sizeLimit) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return Missing{};
    if (error) return Unreadable{error.message()};
    if (status.type() != std::filesystem::file_type::regular) return Unreadable{"not a regular file"};
    const auto size = std::filesystem::file_size(path, error);
    if (error) return Unreadable{error.message()};
    if (size > sizeLimit) return Unreadable{"larger than " + std::to_string(sizeLimit) + " bytes"};

    std::ifstream file(path, std::ios::binary);
    if (!file) return Unreadable{"cannot be opened"};
    std::string text;
    text.reserve(static_cast<std::size_t>(size) + kSpareRoom);
    text.resize(static_cast<std::size_t>(size));
    file.read(text.data(), static_cast<std::streamsize>(size));
    if (file.gcount() != static_cast<std::streamsize>(size)) return Unreadable{"read failed"};
    return text;
}

}  // namespace vorlane::HistoryFile
