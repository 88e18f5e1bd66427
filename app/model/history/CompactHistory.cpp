#include "app/model/history/CompactHistory.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "app/model/history/CompactForm.h"
#include "app/model/history/FileWindow.h"

namespace vorlane::HistoryFile {
namespace {

using namespace CompactForm;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Matches the compact form piece by piece in the bytes ahead of the window's cursor.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    std::size_t used() const { return position_; }

    // An equality test of known length (not an ordering, as comparing views is), which the
    // compiler turns into a few loads and compares for each of the form's fixed pieces.
    bool literal(std::string_view expected) {
        if (text_.size() - position_ < expected.size() ||
            std::memcmp(text_.data() + position_, expected.data(), expected.size()) != 0)
            return false;
        position_ += expected.size();
        return true;
    }

    // A JSON integer: an optional minus, then 0 or digits without a leading zero.
    bool integer(std::int64_t& out) {
        const char* begin = text_.data() + position_;
        const char* end = text_.data() + text_.size();
        const char* digits = begin != end && *begin == '-' ? begin + 1 : begin;
        if (digits == end || !isDigit(*digits)) return false;
        if (*digits == '0' && digits + 1 != end && isDigit(digits[1])) return false;
        const auto [stop, error] = std::from_chars(begin, end, out);
        if (error != std::errc()) return false;  // out of range
        position_ = static_cast<std::size_t>(stop - text_.data());
        return true;
    }

    bool boolean(bool& out) {
        if (literal("true")) return out = true, true;
        if (literal("false")) return out = false, true;
        return false;
    }

    // A string without escapes; its text between the quotes.
    bool plainString(std::string_view& out) {
        if (!literal("\"")) return false;
        const auto close = text_.find('"', position_);
        if (close == std::string_view::npos) return false;
        out = text_.substr(position_, close - position_);
        if (out.find('\\') != std::string_view::npos) return false;
        position_ = close + 1;
        return true;
    }

    // The separator before every element of an array or object but the first; true at its end.
    enum class Next { element, end, neither };
    Next next(bool first, char close) {
        if (literal(std::string_view(&close, 1))) return Next::end;
        return first || literal(",") ? Next::element : Next::neither;
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

// "<minute>":{"activity":{...},"mode":"...","proxyDown":b,"paused":b}
bool bucket(Cursor& at, std::int64_t& minute, HistoryMinute& out) {
    std::string_view key;
    std::string_view mode;
    if (!at.plainString(key)) return false;
    const auto index = minuteKey(key);
    if (!index) return false;
    minute = *index;
    auto& counters = out.activity;
    if (!(at.literal(kActivity) && at.integer(counters.minute) && at.literal(kBytes) && at.integer(counters.bytes) &&
          at.literal(kOpened) && at.integer(counters.opened) && at.literal(kRefused) &&
          at.integer(counters.refused) && at.literal(kBlocked) && at.integer(counters.blocked) &&
          at.literal(kMode) && at.plainString(mode) && at.literal(kProxyDown) && at.boolean(out.proxyDown) &&
          at.literal(kPaused) && at.boolean(out.paused) && at.literal(kEnd)))
        return false;
    const auto known = appModeFromRawValue(mode);
    if (!known) return false;
    out.mode = *known;
    return true;
}

// The buckets of one item, after its opening brace, through its closing one.
bool buckets(FileWindow& window, MinuteBuckets& out) {
    out.clear();
    for (bool first = true;; first = false) {
        Cursor at(window.ahead(kLongestElement));
        const auto next = at.next(first, '}');
        if (next == Cursor::Next::neither) return false;
        if (next == Cursor::Next::end) {
            window.advance(at.used());
            return true;
        }
        std::int64_t minute = 0;
        HistoryMinute value;
        if (!bucket(at, minute, value)) return false;
        // Written in rising order; a repeated key replaces the earlier bucket, as in decode.
        out.insert_or_assign(out.end(), minute, value);
        window.advance(at.used());
    }
}

}  // namespace

std::optional<Stored> readCompact(std::istream& in) {
    FileWindow window(in);
    Stored stored;
    {
        Cursor at(window.ahead(kLongestElement));
        if (!at.literal(kStart)) return std::nullopt;
        window.advance(at.used());
    }
    for (bool first = true;; first = false) {
        Cursor at(window.ahead(kLongestElement));
        const auto next = at.next(first, ']');
        if (next == Cursor::Next::neither) return std::nullopt;
        if (next == Cursor::Next::end) {
            window.advance(at.used());
            break;
        }
        std::string_view text;
        if (!at.plainString(text)) return std::nullopt;
        const auto id = Uuid::parse(text);
        if (!id || !at.literal(",{")) return std::nullopt;
        window.advance(at.used());
        // An item listed twice keeps its later buckets, as in decode.
        if (!buckets(window, stored.minutes[*id])) return std::nullopt;
    }

    // The journal and the incidents, a small part of the file, read as an object of their own.
    if (Cursor at(window.ahead(1)); !at.literal(",")) return std::nullopt;
    window.advance(1);
    std::string rest = "{";
    rest += window.rest();
    try {
        auto tail = decode(rest, Minutes::alreadyRead);
        stored.journal = std::move(tail.journal);
        stored.incidents = std::move(tail.incidents);
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
    return stored;
}

}  // namespace vorlane::HistoryFile
