#include "engine/traffic/HostSniff.h"

#include <algorithm>
#include <array>

#include "engine/support/Text.h"

namespace vorlane::HostSniff {
namespace {

constexpr std::uint8_t kHandshakeRecord = 22;
constexpr std::uint8_t kTLSMajorVersion = 3;
constexpr std::uint8_t kClientHello = 1;
constexpr std::size_t kRecordHeaderSize = 5;
constexpr std::size_t kHandshakeTypeOffset = 5;
constexpr std::size_t kSessionIDLengthOffset = 43;  // after the headers, version and 32-byte random
constexpr std::uint16_t kServerNameExtension = 0;
constexpr std::uint8_t kHostNameType = 0;

constexpr std::size_t kMaximumHostLength = 253;
constexpr std::size_t kHTTPSniffLimit = 8192;
constexpr std::array<std::string_view, 7> kHTTPMethods = {"GET", "POST", "HEAD", "PUT", "DELETE", "OPTIONS", "PATCH"};

// A bounded big-endian reader: every read checks the buffer's end first.
struct Cursor {
    Buffer data;
    std::size_t p = 0;

    std::optional<std::uint16_t> read16() {
        if (p + 1 >= data.size()) return std::nullopt;
        const auto value = static_cast<std::uint16_t>(data[p] << 8 | data[p + 1]);
        p += 2;
        return value;
    }
};

// Walks a ClientHello past its record and handshake headers, session ID, cipher suites and
// compression methods: the cursor ends at the first extension, and the end of the extensions
// (clamped to the buffer) is returned.
std::optional<std::size_t> walkToExtensions(Cursor& cursor) {
    const Buffer data = cursor.data;
    if (data.size() <= kSessionIDLengthOffset || data[0] != kHandshakeRecord ||
        data[kHandshakeTypeOffset] != kClientHello)
        return std::nullopt;
    cursor.p = kSessionIDLengthOffset + 1 + data[kSessionIDLengthOffset];
    const auto cipherSuites = cursor.read16();
    if (!cipherSuites) return std::nullopt;
    cursor.p += *cipherSuites;
    if (cursor.p >= data.size()) return std::nullopt;
    cursor.p += 1u + data[cursor.p];
    const auto extensions = cursor.read16();
    if (!extensions) return std::nullopt;
    return std::min(cursor.p + *extensions, data.size());
}

struct ExtensionHeader {
    std::uint16_t type;
    std::size_t dataStart;
    std::size_t next;
};

std::optional<ExtensionHeader> nextExtension(const Cursor& cursor, std::size_t end) {
    const std::size_t p = cursor.p;
    if (p + 4 > end || p + 3 >= cursor.data.size()) return std::nullopt;
    const auto type = static_cast<std::uint16_t>(cursor.data[p] << 8 | cursor.data[p + 1]);
    const auto length = static_cast<std::size_t>(cursor.data[p + 2] << 8 | cursor.data[p + 3]);
    return ExtensionHeader{type, p + 4, p + 4 + length};
}

bool isHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<std::size_t> missingRecordBytes(Buffer data) {
    if (data.size() < kRecordHeaderSize || data[0] != kHandshakeRecord || data[1] != kTLSMajorVersion)
        return std::nullopt;
    const std::size_t needed = kRecordHeaderSize + static_cast<std::size_t>(data[3] << 8 | data[4]);
    return needed > data.size() ? needed - data.size() : 0;
}

std::vector<std::uint16_t> extensionTypes(Buffer data) {
    std::vector<std::uint16_t> types;
    Cursor cursor{data};
    const auto end = walkToExtensions(cursor);
    if (!end) return types;
    while (const auto header = nextExtension(cursor, *end)) {
        types.push_back(header->type);
        cursor.p = header->next;
    }
    return types;
}

bool hasEncryptedClientHello(Buffer data) {
    const auto types = extensionTypes(data);
    return std::find(types.begin(), types.end(), kEncryptedClientHello) != types.end();
}

std::optional<std::string> serverName(Buffer data) {
    Cursor cursor{data};
    const auto end = walkToExtensions(cursor);
    if (!end) return std::nullopt;
    for (;;) {
        const auto header = nextExtension(cursor, *end);
        if (!header) return std::nullopt;
        if (header->type == kServerNameExtension) {
            cursor.p = header->dataStart;
            break;
        }
        cursor.p = header->next;
    }
    if (!cursor.read16()) return std::nullopt;  // the list length is not needed
    if (cursor.p >= data.size() || data[cursor.p] != kHostNameType) return std::nullopt;
    ++cursor.p;
    const auto length = cursor.read16();
    if (!length || *length == 0 || cursor.p + *length > data.size()) return std::nullopt;
    const std::string_view name(reinterpret_cast<const char*>(data.data() + cursor.p), *length);
    if (!isAscii(name)) return std::nullopt;
    return validHost(name);
}

std::optional<std::string> httpHost(Buffer data) {
    // Bytes are ISO Latin 1 characters; any byte above 0x7F can never become part of a valid
    // host, so the head is scanned as bytes.
    const std::string_view head(reinterpret_cast<const char*>(data.data()), std::min(data.size(), kHTTPSniffLimit));

    const auto methodStart = head.find_first_not_of(' ');
    if (methodStart == std::string_view::npos) return std::nullopt;
    const auto method = head.substr(methodStart, head.find(' ', methodStart) - methodStart);
    if (std::find(kHTTPMethods.begin(), kHTTPMethods.end(), method) == kHTTPMethods.end()) return std::nullopt;

    auto lineEnd = head.find("\r\n");
    if (lineEnd == std::string_view::npos) return std::nullopt;  // a single line
    for (;;) {
        const auto lineStart = lineEnd + 2;
        lineEnd = head.find("\r\n", lineStart);
        const auto line = head.substr(lineStart, lineEnd == std::string_view::npos ? std::string_view::npos
                                                                                   : lineEnd - lineStart);
        if (line.empty()) return std::nullopt;
        // The name is the first non-empty piece before a ":"; the value is everything after
        // the colon that ends it, when that is not empty.
        const auto nameStart = line.find_first_not_of(':');
        const auto colon = nameStart == std::string_view::npos ? nameStart : line.find(':', nameStart);
        if (colon != std::string_view::npos && colon + 1 < line.size() &&
            text::asciiLower(line.substr(nameStart, colon - nameStart)) == "host") {
            auto value = line.substr(colon + 1);
            const auto first = value.find_first_not_of(" \t");
            if (first == std::string_view::npos) return validHost({});
            value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
            if (value.find(':') != std::string_view::npos && !value.ends_with(']'))
                value = value.substr(0, value.rfind(':'));
            // Latin 1 letters above 0x7F never lower-case to ASCII: such a value is no host.
            if (!isAscii(value)) return std::nullopt;
            return validHost(value);
        }
        if (lineEnd == std::string_view::npos) return std::nullopt;
    }
}

bool isIncompleteHTTPHead(Buffer data) {
    const std::string_view head(reinterpret_cast<const char*>(data.data()), data.size());
    const auto methodStart = head.find_first_not_of(' ');
    if (methodStart == std::string_view::npos) return false;
    const auto start = head.substr(methodStart);
    const bool requestLike = std::any_of(kHTTPMethods.begin(), kHTTPMethods.end(), [start](std::string_view method) {
        const std::string withSpace = std::string(method) + ' ';
        return start.starts_with(withSpace) || std::string_view(withSpace).starts_with(start);
    });
    return requestLike && head.find("\r\n\r\n") == std::string_view::npos && head.find("\n\n") == std::string_view::npos;
}

std::optional<std::string> host(Buffer data) {
    if (auto name = serverName(data)) return name;
    return httpHost(data);
}

std::optional<std::string> validHost(std::string_view text) {
    std::string lower = isAscii(text) ? text::asciiLower(text) : text::unicodeLower(text);
    const auto first = lower.find_first_not_of('.');
    if (first == std::string::npos) return std::nullopt;
    lower = lower.substr(first, lower.find_last_not_of('.') - first + 1);
    // Only ASCII passes, so the length in bytes is the length in characters.
    if (!std::all_of(lower.begin(), lower.end(), isHostCharacter)) return std::nullopt;
    if (lower.size() > kMaximumHostLength) return std::nullopt;
    return lower;
}

}  // namespace vorlane::HostSniff
