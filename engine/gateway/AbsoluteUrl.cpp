#include "engine/gateway/AbsoluteUrl.h"

#include <arpa/inet.h>

namespace vorlane {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}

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

bool isPchar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

bool isValidScheme(std::string_view scheme) {
    if (scheme.empty() || !isAlpha(scheme.front())) return false;
    for (char c : scheme) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// IP-literal: "[" IPv6address "]" or "[" "v" HEXDIG+ "." (unreserved / sub-delims / ":")+ "]".
bool isValidIPLiteral(std::string_view inner) {
    if (!inner.empty() && (inner.front() == 'v' || inner.front() == 'V')) {
        const auto dot = inner.find('.');
        if (dot == std::string_view::npos || dot < 2 || dot + 1 >= inner.size()) return false;
        for (std::size_t i = 1; i < dot; ++i) {
            if (!isHex(inner[i])) return false;
        }
        for (std::size_t i = dot + 1; i < inner.size(); ++i) {
            const char c = inner[i];
            if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
        }
        return true;
    }
    const std::string text(inner);
    unsigned char buffer[16];
    return inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

std::optional<AbsoluteUrl> AbsoluteUrl::parse(std::string_view text) {
    AbsoluteUrl url;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    url.scheme = std::string(text.substr(0, colon));
    if (!isValidScheme(url.scheme)) return std::nullopt;
    std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);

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
        if (!isEncodedRun(userinfo, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; })) {
            return std::nullopt;
        }
        const auto separator = userinfo.find(':');
        url.user = std::string(userinfo.substr(0, separator));
        if (separator != std::string_view::npos) url.password = std::string(userinfo.substr(separator + 1));
        authority = authority.substr(at + 1);
    }

    std::string_view hostPort = authority;
    std::string_view portText;
    bool hasPortColon = false;
    if (!hostPort.empty() && hostPort.front() == '[') {
        const auto close = hostPort.find(']');
        if (close == std::string_view::npos || !isValidIPLiteral(hostPort.substr(1, close - 1))) return std::nullopt;
        const std::string_view after = hostPort.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            hasPortColon = true;
            portText = after.substr(1);
        }
        url.host = std::string(hostPort.substr(0, close + 1));
    } else {
        const auto portColon = hostPort.rfind(':');
        if (portColon != std::string_view::npos) {
            hasPortColon = true;
            portText = hostPort.substr(portColon + 1);
            hostPort = hostPort.substr(0, portColon);
        }
        if (!isEncodedRun(hostPort, [](char c) { return isUnreserved(c) || isSubDelim(c); })) return std::nullopt;
        url.host = std::string(hostPort);
    }
    if (hasPortColon) {
        for (char c : portText) {
            if (!isDigit(c)) return std::nullopt;
        }
        if (!portText.empty()) url.port = std::string(portText);
    }
    return url;
}

}  // namespace vorlane
