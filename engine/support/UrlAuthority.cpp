#include "engine/support/UrlAuthority.h"

#include <arpa/inet.h>

#include <algorithm>

#include "engine/support/Text.h"

namespace vorlane {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelimiter(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool isNonASCII(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// unreserved / pct-encoded / sub-delims (plus ":" where `colon` allows it), and non-ASCII bytes.
bool isValidComponent(std::string_view text, bool colon) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (text.size() - i < 3 || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
            i += 2;
        } else if (!(isUnreserved(c) || isSubDelimiter(c) || isNonASCII(c) || (colon && c == ':'))) {
            return false;
        }
    }
    return true;
}

bool isValidScheme(std::string_view scheme) {
    if (scheme.empty() || !isAlpha(scheme.front())) return false;
    return std::all_of(scheme.begin(), scheme.end(),
                       [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

// IPv6address, or IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" ).
bool isValidIPLiteral(std::string_view address) {
    if (!address.empty() && (address.front() == 'v' || address.front() == 'V')) {
        const std::size_t dot = address.find('.');
        if (dot == std::string_view::npos || dot < 2 || dot + 1 == address.size()) return false;
        const auto version = address.substr(1, dot - 1);
        const auto rest = address.substr(dot + 1);
        return std::all_of(version.begin(), version.end(), isHexDigit) &&
               std::all_of(rest.begin(), rest.end(), [](char c) { return isUnreserved(c) || isSubDelimiter(c) || c == ':'; });
    }
    const std::string text(address);
    unsigned char buffer[16];
    return inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

std::optional<UrlAuthority> parseUrlAuthority(std::string_view text) {
    const std::size_t separator = text.find("://");
    if (separator == std::string_view::npos || !isValidScheme(text.substr(0, separator))) return std::nullopt;

    UrlAuthority result;
    result.scheme = std::string(text.substr(0, separator));
    std::string_view authority = text.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));

    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const auto userinfo = authority.substr(0, at);
        if (!isValidComponent(userinfo, true)) return std::nullopt;
        result.userinfo = std::string(userinfo);
        authority.remove_prefix(at + 1);
    }

    std::string_view rest;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const auto address = authority.substr(1, close - 1);
        if (!isValidIPLiteral(address)) return std::nullopt;
        result.host = std::string(address);
        result.bracketed = true;
        rest = authority.substr(close + 1);
    } else {
        const std::size_t colon = authority.find(':');
        const auto host = authority.substr(0, colon);
        if (!isValidComponent(host, false)) return std::nullopt;
        const auto decoded = text::percentDecoded(host);
        result.host = decoded ? *decoded : std::string(host);
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }

    if (!rest.empty()) {
        if (rest.front() != ':') return std::nullopt;
        rest.remove_prefix(1);
        if (!std::all_of(rest.begin(), rest.end(), isDigit)) return std::nullopt;
        result.port = std::string(rest);
    }
    return result;
}

}  // namespace vorlane
