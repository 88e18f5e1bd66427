#include "engine/support/Url.h"

#include <arpa/inet.h>

#include <algorithm>

namespace vorlane {
namespace {

constexpr std::string_view kAuthorityStart = "//";

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isNonASCII(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' || isNonASCII(c); }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool isPchar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

// Whether every character is allowed by `allowed` or is part of a valid "%" HEXDIG HEXDIG.
template <typename Allowed>
bool isEncodedRun(std::string_view text, Allowed allowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if (!allowed(c)) {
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

// What is inside the brackets: an IPv6 address, or "v" HEXDIG+ "." (unreserved / sub-delims / ":")+.
bool isValidIPLiteral(std::string_view inner) {
    if (!inner.empty() && (inner.front() == 'v' || inner.front() == 'V')) {
        const auto dot = inner.find('.');
        if (dot == std::string_view::npos || dot < 2 || dot + 1 >= inner.size()) return false;
        const auto version = inner.substr(1, dot - 1);
        const auto rest = inner.substr(dot + 1);
        return std::all_of(version.begin(), version.end(), isHex) &&
               std::all_of(rest.begin(), rest.end(), [](char c) {
                   return (isUnreserved(c) && !isNonASCII(c)) || isSubDelim(c) || c == ':';
               });
    }
    const std::string text(inner);
    unsigned char buffer[16];
    return inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    Url url;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || !isValidScheme(text.substr(0, colon))) return std::nullopt;
    url.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with(kAuthorityStart)) return std::nullopt;
    rest.remove_prefix(kAuthorityStart.size());

    // Fragment and query come off the end first; the authority ends at the first "/".
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = rest.substr(hash + 1);
        if (!isEncodedRun(fragment, [](char c) { return isPchar(c) || c == '/' || c == '?'; })) return std::nullopt;
        url.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        if (!isEncodedRun(query, [](char c) { return isPchar(c) || c == '/' || c == '?'; })) return std::nullopt;
        url.query = std::string(query);
        rest = rest.substr(0, question);
    }
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos) {
        const std::string_view path = rest.substr(slash);
        if (!isEncodedRun(path, [](char c) { return isPchar(c) || c == '/'; })) return std::nullopt;
        url.path = std::string(path);
    }

    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        if (!isEncodedRun(userinfo, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }))
            return std::nullopt;
        const auto separator = userinfo.find(':');
        url.user = std::string(userinfo.substr(0, separator));
        if (separator != std::string_view::npos) url.password = std::string(userinfo.substr(separator + 1));
        authority = authority.substr(at + 1);
    }

    std::string_view portText;
    bool hasPortColon = false;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos || !isValidIPLiteral(authority.substr(1, close - 1))) return std::nullopt;
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            hasPortColon = true;
            portText = after.substr(1);
        }
        url.host = std::string(authority.substr(1, close - 1));
        url.bracketed = true;
    } else {
        std::string_view host = authority;
        if (const auto portColon = host.rfind(':'); portColon != std::string_view::npos) {
            hasPortColon = true;
            portText = host.substr(portColon + 1);
            host = host.substr(0, portColon);
        }
        if (!isEncodedRun(host, [](char c) { return isUnreserved(c) || isSubDelim(c); })) return std::nullopt;
        url.host = std::string(host);
    }
    if (hasPortColon) {
        if (!std::all_of(portText.begin(), portText.end(), isDigit)) return std::nullopt;
        if (!portText.empty()) url.port = std::string(portText);
    }
    return url;
}

}  // namespace vorlane
