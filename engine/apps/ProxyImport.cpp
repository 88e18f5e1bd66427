#include "engine/apps/ProxyImport.h"

#include <algorithm>

#include "engine/model/UpstreamTarget.h"
#include "engine/support/IPLiteral.h"
#include "engine/support/Text.h"

namespace vorlane {

std::optional<std::uint16_t> ProxyImport::readPort(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

namespace {

constexpr std::string_view kSchemeSeparator = "://";
constexpr std::size_t kMaxHostLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

std::string join(const std::vector<std::string_view>& parts, std::size_t first, char separator) {
    std::string out;
    for (std::size_t i = first; i < parts.size(); ++i) {
        if (i > first) out.push_back(separator);
        out.append(parts[i]);
    }
    return out;
}

std::optional<ProxyKind> kindOfScheme(std::string_view scheme) {
    const std::string lower = text::unicodeLower(scheme);
    if (lower == "socks5" || lower == "socks5h" || lower == "socks") return ProxyKind::socks5;
    if (lower == "http") return ProxyKind::http;
    return std::nullopt;
}

// Percent-escapes decoded, or the text as it stands when they do not decode to UTF-8.
std::string decodedCredential(std::string_view text) {
    auto decoded = text::percentDecoded(text);
    return decoded ? std::move(*decoded) : std::string(text);
}

bool credentialsFit(const std::string& username, const std::string& password) {
    return username.size() <= ProxyImport::kMaxCredentialBytes && password.size() <= ProxyImport::kMaxCredentialBytes;
}

std::optional<ProxyImport> make(ProxyKind kind, std::string_view host, std::uint16_t port, std::string username,
                                std::string password) {
    if (!credentialsFit(username, password)) return std::nullopt;
    return ProxyImport{kind, text::asciiLower(host), port, std::move(username), std::move(password)};
}

// user[:password]@host:port
std::optional<ProxyImport> parseCredentialsForm(std::string_view line, std::size_t at, ProxyKind kind) {
    const std::string_view userPart = line.substr(0, at);
    const auto address = ProxyImport::splitHostPort(line.substr(at + 1));
    if (!address) return std::nullopt;
    const std::size_t colon = userPart.find(':');
    std::string username = decodedCredential(userPart.substr(0, colon));
    if (username.empty()) return std::nullopt;
    std::string password = colon == std::string_view::npos ? std::string() : decodedCredential(userPart.substr(colon + 1));
    if (!ProxyImport::isHostName(address->host)) return std::nullopt;
    return make(kind, address->host, address->port, std::move(username), std::move(password));
}

// host:port, host:port:user[:password...] or user:password:host:port
std::optional<ProxyImport> parseColonForms(std::string_view line, ProxyKind kind) {
    const auto parts = split(line, ':');
    if (parts.size() == 1) return std::nullopt;
    if (parts.size() == 2) {
        const auto address = ProxyImport::splitHostPort(line);
        if (!address || !ProxyImport::isHostName(address->host)) return std::nullopt;
        return make(kind, address->host, address->port, {}, {});
    }
    // Host first wins whenever it fits, even when the user meant the other order.
    if (const auto port = ProxyImport::readPort(parts[1]); port && ProxyImport::isHostName(parts[0])) {
        std::string username(parts[2]);
        std::string password = join(parts, 3, ':');
        if (username.empty() && !password.empty()) return std::nullopt;
        return make(kind, parts[0], *port, std::move(username), std::move(password));
    }
    if (parts.size() == 4) {
        const auto port = ProxyImport::readPort(parts[3]);
        if (!port || !ProxyImport::isHostName(parts[2])) return std::nullopt;
        std::string username(parts[0]);
        std::string password(parts[1]);
        if (username.empty() && !password.empty()) return std::nullopt;
        return make(kind, parts[2], *port, std::move(username), std::move(password));
    }
    return std::nullopt;
}

// The length in bytes of the line break that begins the text: U+000A to U+000D, U+0085, U+2028
// or U+2029 in UTF-8; 0 when the text begins with anything else. Empty lines are dropped later,
// so a carriage return and line feed may count as two breaks.
std::size_t lineBreakLength(std::string_view text) {
    if (text.empty()) return 0;
    if (text[0] >= 0x0A && text[0] <= 0x0D) return 1;
    if (text.starts_with("\u0085") || text.starts_with("\u2028") || text.starts_with("\u2029"))
        return text[0] == '\xC2' ? 2 : 3;
    return 0;
}

}  // namespace

std::optional<ProxyImport> ProxyImport::parse(std::string_view line, ProxyKind defaultKind) {
    if (!text::isValidUtf8(line)) return std::nullopt;
    std::string_view rest = text::trimSpaces(line);
    if (rest.empty() || text::containsWhiteSpace(rest)) return std::nullopt;

    ProxyKind kind = defaultKind;
    if (const std::size_t separator = rest.find(kSchemeSeparator); separator != std::string_view::npos) {
        const auto schemeKind = kindOfScheme(rest.substr(0, separator));
        if (!schemeKind) return std::nullopt;
        kind = *schemeKind;
        rest.remove_prefix(separator + kSchemeSeparator.size());
        while (rest.ends_with('/')) rest.remove_suffix(1);
    }

    // The last "@": a password may itself hold one.
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) return parseCredentialsForm(rest, at, kind);
    return parseColonForms(rest, kind);
}

std::vector<ProxyImport> ProxyImport::parseList(std::string_view text, ProxyKind defaultKind) {
    std::vector<ProxyImport> result;
    for (const std::string_view line : lines(text)) {
        if (auto parsed = parse(line, defaultKind)) result.push_back(std::move(*parsed));
    }
    return result;
}

std::vector<std::string_view> ProxyImport::lines(std::string_view text) {
    std::vector<std::string_view> result;
    while (!text.empty()) {
        std::size_t breakLength = 0;
        std::size_t end = 0;
        for (; end < text.size(); ++end) {
            breakLength = lineBreakLength(text.substr(end));
            if (breakLength > 0) break;
        }
        if (end > 0) result.push_back(text.substr(0, end));
        text.remove_prefix(std::min(text.size(), end + breakLength));
    }
    return result;
}

std::optional<ProxyImport::HostPort> ProxyImport::splitHostPort(std::string_view text) {
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close != std::string_view::npos) {
            const std::string_view after = text.substr(close + 1);
            if (!after.starts_with(':')) return std::nullopt;
            const auto port = ProxyImport::readPort(after.substr(1));
            if (!port) return std::nullopt;
            return HostPort{std::string(text.substr(1, close - 1)), *port};
        }
    }
    const auto parts = split(text, ':');
    if (parts.size() != 2) return std::nullopt;
    const auto port = ProxyImport::readPort(parts[1]);
    if (!port) return std::nullopt;
    return HostPort{std::string(parts[0]), *port};
}

bool ProxyImport::isHostName(std::string_view text) {
    if (Upstream::isIPLiteral(text)) return true;
    if (text.size() > kMaxHostLength) return false;
    const auto labels = split(text, '.');
    if (labels.size() < 2) return false;
    return std::all_of(labels.begin(), labels.end(), [](std::string_view label) {
        return !label.empty() && label.size() <= kMaxLabelLength && std::all_of(label.begin(), label.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        });
    });
}

}  // namespace vorlane
