#pragma once
// Strict reading and writing of the JSON documents the engine exchanges and stores.
//
// Every record type T provides a specialisation of JsonCodec<T> with
//     static T decode(const Json&);      // throws json::DecodeError
//     static Json encode(const T&);
// Reading rules shared by all records: a required field that is missing, null or of another
// type fails; an optional field that is missing or null is absent; unknown keys are ignored;
// integers must be whole numbers inside the exact range of their type; a bad nested record
// fails the whole document.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/support/Date.h"
#include "engine/support/Uuid.h"

namespace vorlane {

using Json = nlohmann::json;

template <class T>
struct JsonCodec;

namespace json {

class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(std::string_view what);

// Parses a whole document; malformed text fails with DecodeError.
Json parse(std::string_view text);

// The compact UTF-8 text of a document.
std::string dump(const Json& value);

// The canonical text of a document: keys sorted by code point, no white space, and '"', '\\'
// and '/' escaped with a backslash, control characters as \u00XX. Used for digests.
std::string canonical(const Json& value);

const Json& requireObject(const Json& value, std::string_view what = "object");

}  // namespace json

// --- primitive codecs --------------------------------------------------------------------

template <>
struct JsonCodec<std::string> {
    static std::string decode(const Json& value) {
        if (!value.is_string()) json::fail("expected a string");
        return value.get<std::string>();
    }
    static Json encode(const std::string& value) { return value; }
};

template <>
struct JsonCodec<bool> {
    static bool decode(const Json& value) {
        if (!value.is_boolean()) json::fail("expected a Boolean");
        return value.get<bool>();
    }
    static Json encode(bool value) { return value; }
};

template <>
struct JsonCodec<double> {
    static double decode(const Json& value) {
        if (!value.is_number()) json::fail("expected a number");
        return value.get<double>();
    }
    static Json encode(double value) { return value; }
};

// Integers: a whole number inside the exact range of the type, so 70000 never becomes a 16-bit
// 4464 and 2.5 is never truncated to 2. A whole number written with a fraction part (80.0)
// is accepted.
template <std::integral T>
    requires(!std::same_as<T, bool>)
struct JsonCodec<T> {
    static T decode(const Json& value) {
        if (value.is_number_unsigned()) {
            const auto v = value.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) json::fail("integer out of range");
            return static_cast<T>(v);
        }
        if (value.is_number_integer()) {
            const auto v = value.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) json::fail("integer out of range");
            } else {
                if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) json::fail("integer out of range");
            }
            return static_cast<T>(v);
        }
        if (value.is_number_float()) {
            const double v = value.get<double>();
            if (!std::isfinite(v) || std::trunc(v) != v) json::fail("expected a whole number");
            // Both bounds exact as doubles: the type's minimum (0 or -2^(n-1)) and one past its
            // maximum (2^n or 2^(n-1)). The maximum itself may round up to that bound, so a
            // value equal to it is out of range and never reaches the conversion.
            constexpr double kPastMaximum = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
            if (v < static_cast<double>(std::numeric_limits<T>::min()) || v >= kPastMaximum)
                json::fail("integer out of range");
            return static_cast<T>(v);
        }
        json::fail("expected an integer");
    }
    static Json encode(T value) { return value; }
};

template <>
struct JsonCodec<Uuid> {
    static Uuid decode(const Json& value) {
        if (!value.is_string()) json::fail("expected an identifier");
        auto id = Uuid::parse(value.get_ref<const std::string&>());
        if (!id) json::fail("malformed identifier");
        return *id;
    }
    static Json encode(const Uuid& value) { return value.text(); }
};

// Dates: seconds since 2001-01-01T00:00:00 UTC.
template <>
struct JsonCodec<Date> {
    static Date decode(const Json& value) { return Date{JsonCodec<double>::decode(value)}; }
    static Json encode(Date value) { return value.secondsSinceReference; }
};

template <class T>
struct JsonCodec<std::vector<T>> {
    static std::vector<T> decode(const Json& value) {
        if (!value.is_array()) json::fail("expected an array");
        std::vector<T> out;
        out.reserve(value.size());
        for (const auto& element : value) out.push_back(JsonCodec<T>::decode(element));
        return out;
    }
    static Json encode(const std::vector<T>& value) {
        Json out = Json::array();
        for (const auto& element : value) out.push_back(JsonCodec<T>::encode(element));
        return out;
    }
};

template <class T>
struct JsonCodec<std::map<std::string, T>> {
    static std::map<std::string, T> decode(const Json& value) {
        if (!value.is_object()) json::fail("expected an object");
        std::map<std::string, T> out;
        for (const auto& [key, element] : value.items()) out.emplace(key, JsonCodec<T>::decode(element));
        return out;
    }
    static Json encode(const std::map<std::string, T>& value) {
        Json out = Json::object();
        for (const auto& [key, element] : value) out[key] = JsonCodec<T>::encode(element);
        return out;
    }
};

namespace json {

template <class T>
T decode(const Json& value) {
    return JsonCodec<T>::decode(value);
}

template <class T>
Json encode(const T& value) {
    return JsonCodec<T>::encode(value);
}

// A required field: missing, null or mistyped fails, naming the key.
template <class T>
T required(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) fail(std::string("missing required key \"") + key + "\"");
    try {
        return JsonCodec<T>::decode(*it);
    } catch (const DecodeError& error) {
        throw DecodeError(std::string("\"") + key + "\": " + error.what());
    }
}

// An optional field: missing or null is absent; present but mistyped fails.
template <class T>
std::optional<T> optional(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    try {
        return JsonCodec<T>::decode(*it);
    } catch (const DecodeError& error) {
        throw DecodeError(std::string("\"") + key + "\": " + error.what());
    }
}

// Writes an optional field only when present.
template <class T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = JsonCodec<T>::encode(*value);
}

// Reads a whole document of type T from text.
template <class T>
T decodeText(std::string_view text) {
    return JsonCodec<T>::decode(parse(text));
}

template <class T>
std::string encodeText(const T& value) {
    return dump(JsonCodec<T>::encode(value));
}

}  // namespace json
}  // namespace vorlane
