// Reading "activity.json". The minutes, nearly all of the file, are read with simdjson's
// on-demand parser straight into the buckets; the journal and the incidents, a few hundred
// kilobytes at most, go through the shared JSON codecs. Reading rules as everywhere: required
// keys present and of their type, unknown keys ignored, integers whole and in range, any bad
// value fails the whole document.
#include <charconv>
#include <cmath>
#include <string_view>

#include <simdjson.h>

#include "app/model/history/HistoryFile.h"

namespace vorlane::HistoryFile {
namespace {

namespace od = simdjson::ondemand;

// A whole number, also when written with a fraction part of zero ("80.0"), as the shared
// integer rule reads it.
std::int64_t integer(od::value value, const char* key) {
    od::number number = value.get_number();
    switch (number.get_number_type()) {
        case od::number_type::signed_integer: return number.get_int64();
        case od::number_type::unsigned_integer: json::fail(std::string("\"") + key + "\": integer out of range");
        case od::number_type::floating_point_number: {
            const double v = number.get_double();
            if (std::trunc(v) != v) json::fail(std::string("\"") + key + "\": expected a whole number");
            if (v < -9223372036854775808.0 || v >= 9223372036854775808.0)
                json::fail(std::string("\"") + key + "\": integer out of range");
            return static_cast<std::int64_t>(v);
        }
    }
    json::fail(std::string("\"") + key + "\": expected an integer");
}

ActivityMinute activity(od::object object) {
    ActivityMinute out;
    unsigned seen = 0;
    for (auto field : object) {
        const std::string_view key = field.unescaped_key();
        std::int64_t* target = nullptr;
        unsigned bit = 0;
        if (key == "minute") target = &out.minute, bit = 1;
        else if (key == "bytes") target = &out.bytes, bit = 2;
        else if (key == "opened") target = &out.opened, bit = 4;
        else if (key == "refused") target = &out.refused, bit = 8;
        else if (key == "blocked") target = &out.blocked, bit = 16;
        if (!target) continue;
        od::value value = field.value();
        if (value.is_null()) continue;
        *target = integer(value, std::string(key).c_str());
        seen |= bit;
    }
    if (seen != 31) json::fail("\"activity\": missing required key");
    return out;
}

HistoryMinute bucket(od::object object) {
    HistoryMinute out;
    unsigned seen = 0;
    for (auto field : object) {
        const std::string_view key = field.unescaped_key();
        od::value value = field.value();
        if (value.is_null()) continue;
        if (key == "activity") {
            out.activity = activity(value.get_object());
            seen |= 1;
        } else if (key == "mode") {
            const std::string_view text = value.get_string();
            const auto mode = appModeFromRawValue(text);
            if (!mode) json::fail("\"mode\": unknown mode \"" + std::string(text) + "\"");
            out.mode = *mode;
            seen |= 2;
        } else if (key == "proxyDown") {
            out.proxyDown = value.get_bool();
            seen |= 4;
        } else if (key == "paused") {
            out.paused = value.get_bool();
            seen |= 8;
        }
    }
    if (seen != 15) json::fail("a minute lacks one of \"activity\", \"mode\", \"proxyDown\", \"paused\"");
    return out;
}

void buckets(od::object object, MinuteBuckets& out) {
    out.clear();
    for (auto field : object) {
        const std::string_view key = field.unescaped_key();
        const auto minute = minuteKey(key);
        if (!minute) json::fail("a minute key is not a whole number: \"" + std::string(key) + "\"");
        out.insert_or_assign(out.end(), *minute, bucket(field.value().get_object()));
    }
}

// [id, buckets, id, buckets, ...]
std::unordered_map<Uuid, MinuteBuckets> minutes(od::array array) {
    std::unordered_map<Uuid, MinuteBuckets> out;
    std::optional<Uuid> id;
    for (auto element : array) {
        if (!id) {
            const std::string_view text = element.get_string();
            id = Uuid::parse(text);
            if (!id) json::fail("\"minutes\": malformed identifier");
        } else {
            buckets(element.get_object(), out[*id]);
            id.reset();
        }
    }
    if (id) json::fail("\"minutes\": an identifier without its minutes");
    return out;
}

// A value handed to the shared codecs.
Json tree(od::value value) {
    const std::string_view text = simdjson::to_json_string(value);
    return json::parse(text);
}

}  // namespace

std::optional<std::int64_t> minuteKey(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

Stored decode(const std::string& text, Minutes minutesWanted) {
    // The text normally comes with the spare room the parser reads past its end (see read).
    simdjson::padded_string copy;
    simdjson::padded_string_view view(text);
    if (view.padding() < simdjson::SIMDJSON_PADDING) {
        copy = simdjson::padded_string(std::string_view(text));
        view = copy;
    }
    od::parser parser;
    try {
        od::document document = parser.iterate(view);
        od::object root = document.get_object();
        Stored stored;
        bool haveMinutes = false;
        bool haveJournal = false;
        for (auto field : root) {
            const std::string_view key = field.unescaped_key();
            od::value value = field.value();
            if (key == "minutes") {
                if (minutesWanted == Minutes::alreadyRead) json::fail("\"minutes\" twice");
                if (value.is_null()) json::fail("missing required key \"minutes\"");
                stored.minutes = minutes(value.get_array());
                haveMinutes = true;
            } else if (key == "journal") {
                stored.journal = json::decode<std::vector<JournalEntry>>(tree(value));
                haveJournal = true;
            } else if (key == "incidents") {
                const Json list = tree(value);
                if (list.is_null()) {
                    stored.incidents.reset();
                    continue;
                }
                if (!list.is_array()) json::fail("\"incidents\": expected an array");
                stored.incidents.emplace();
                for (const auto& incident : list) stored.incidents->push_back(decodeIncident(incident));
            }
        }
        if (!haveMinutes && minutesWanted == Minutes::required) json::fail("missing required key \"minutes\"");
        if (!haveJournal) json::fail("missing required key \"journal\"");
        // Anything after the root object.
        if (!document.current_location().error()) json::fail("content after the history");
        return stored;
    } catch (const simdjson::simdjson_error& error) {
        throw json::DecodeError(std::string("malformed history: ") + error.what());
    }
}

}  // namespace vorlane::HistoryFile
