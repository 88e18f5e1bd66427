#include "engine/support/Json.h"

#include <cstdio>

#include "engine/support/CanonicalJson.h"
#include "engine/support/Text.h"

namespace vorlane::json {

void fail(std::string_view what) { throw DecodeError(std::string(what)); }

namespace {

// The parser's message without the text it last read: the position says where the fault is,
// and what was read there may be a password (in a damaged state file or request), which must
// not reach a log or an error reply.
std::string withoutExcerpt(std::string message) {
    static constexpr std::string_view kExcerpt = "; last read: '";
    const auto start = message.find(kExcerpt);
    if (start == std::string::npos) return message;
    static constexpr std::string_view kExpected = "; expected ";
    const auto expected = message.rfind(kExpected);
    const auto end = expected != std::string::npos && expected > start ? expected : message.size();
    return message.erase(start, end - start);
}

}  // namespace

Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        throw DecodeError("malformed JSON: " + withoutExcerpt(error.what()));
    }
}

std::string dump(const Json& value) {
    // Invalid UTF-8 inside strings is replaced rather than thrown on.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json& requireObject(const Json& value, std::string_view what) {
    if (!value.is_object()) fail(std::string("expected ") + std::string(what));
    return value;
}

namespace {

void appendString(std::string& out, std::string_view raw) {
    // Invalid UTF-8 is replaced as dump() replaces it, so that a document digests the same
    // before it is sent and after it is received.
    const std::string replaced = text::isValidUtf8(raw) ? std::string() : text::decodeUtf8Lossy(raw);
    const std::string_view text = replaced.empty() ? raw : std::string_view(replaced);
    out.push_back('"');
    // Runs of characters that need no escape are copied whole.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c != '/') continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            }
        }
    }
    out.append(text, plain);
    out.push_back('"');
}

void appendCanonical(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            // nlohmann's object is an ordered map keyed by std::string: byte order, which for
            // UTF-8 is code-point order.
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out.push_back(',');
                first = false;
                appendString(out, key);
                out.push_back(':');
                appendCanonical(out, member);
            }
            out.push_back('}');
            break;
        }
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& member : value) {
                if (!first) out.push_back(',');
                first = false;
                appendCanonical(out, member);
            }
            out.push_back(']');
            break;
        }
        case Json::value_t::string: appendString(out, value.get_ref<const std::string&>()); break;
        default: out += value.dump(); break;
    }
}

}  // namespace

std::string canonical(const Json& value) {
    std::string out;
    appendCanonical(out, value);
    return out;
}

void appendCanonicalString(std::string& out, std::string_view text) { appendString(out, text); }

}  // namespace vorlane::json
