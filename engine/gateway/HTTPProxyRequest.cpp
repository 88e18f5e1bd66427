#include "engine/gateway/HTTPProxyRequest.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "engine/model/ProxyError.h"
#include "engine/support/Text.h"
#include "engine/support/Url.h"

namespace vorlane {
namespace {

constexpr std::string_view kEndOfHead = "\r\n\r\n";
constexpr std::string_view kLineBreak = "\r\n";

[[noreturn]] void refuse() { throw ProxyError("invalid request to the local HTTP proxy"); }

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        if (at == std::string_view::npos) {
            pieces.push_back(text);
            return pieces;
        }
        pieces.push_back(text.substr(0, at));
        text.remove_prefix(at + separator.size());
    }
}

std::uint16_t portNumber(std::string_view digits) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value < 1 || value > 65535) refuse();
    return static_cast<std::uint16_t>(value);
}

// A decimal that fits in 64 unsigned bits, an optional leading "+" allowed.
void validateContentLength(std::string_view value) {
    value = text::trimSpaces(value);
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || error != std::errc() || end != value.data() + value.size()) refuse();
}

bool isDroppedHeader(std::string_view name) {
    return name == "host" || name == "connection" || name == "proxy-connection" ||
           name == "proxy-authorization" || name == "keep-alive";
}

HTTPProxyRequest tunnel(const Url& url) {
    if (!url.port) refuse();
    if (!url.path.empty() || url.query) refuse();
    HTTPProxyRequest request;
    request.host = url.host;  // an IP literal without its brackets
    request.port = portNumber(*url.port);
    request.isTunnel = true;
    return request;
}

HTTPProxyRequest plain(const Url& url, std::string_view method, std::string_view version,
                       const std::vector<std::string_view>& lines) {
    if (url.scheme != "http") refuse();
    const std::uint16_t port = url.port ? portNumber(*url.port) : 80;

    std::vector<std::string_view> kept;
    bool sawContentLength = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty()) continue;
        if (line.front() == ' ' || line.front() == '\t') refuse();  // obsolete line folding
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) refuse();
        const std::string name = text::unicodeLower(line.substr(0, colon));
        if (name == "transfer-encoding") refuse();
        if (name == "content-length") {
            if (sawContentLength) refuse();
            sawContentLength = true;
            validateContentLength(line.substr(colon + 1));
        }
        if (!isDroppedHeader(name)) kept.push_back(line);
    }

    std::string path = url.path.empty() ? "/" : url.path;
    if (url.query) path += "?" + *url.query;
    const std::string& bare = url.host;
    std::string hostValue = bare.find(':') != std::string::npos ? "[" + bare + "]" : bare;
    // GCC 12 at -O3 takes this concatenation for an overlapping memcpy of about 2^63 bytes
    // (-Wrestrict on operator+ of a literal and a string, GCC bug 105651); ":" and the port's
    // digits are distinct strings of a few bytes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    if (port != 80) hostValue += ":" + std::to_string(port);
#pragma GCC diagnostic pop

    std::string head;
    head.append(method).append(" ").append(path).append(" ").append(version).append(kLineBreak);
    head.append("Host: ").append(hostValue).append(kLineBreak);
    for (const auto line : kept) head.append(line).append(kLineBreak);
    head.append("Connection: close\r\n\r\n");

    HTTPProxyRequest request;
    request.host = bare;
    request.port = port;
    request.isTunnel = false;
    request.forwardHeader.assign(head.begin(), head.end());
    return request;
}

}  // namespace

HTTPProxyRequest HTTPProxyRequest::parse(const std::vector<std::uint8_t>& head) {
    const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    if (!text::isValidUtf8(text)) refuse();
    if (text.size() < kEndOfHead.size() || text.substr(text.size() - kEndOfHead.size()) != kEndOfHead) refuse();

    const auto lines = split(text, kLineBreak);
    // Only CR LF ends a line. A lone CR or LF left inside a line would end it early for some
    // servers, letting a page smuggle its own header lines through the gateway.
    for (const auto line : lines) {
        if (line.find_first_of("\r\n") != std::string_view::npos) refuse();
    }

    // Exactly three pieces, none empty: a doubled, leading or trailing space refuses.
    const auto parts = split(lines.front(), " ");
    if (parts.size() != 3 || std::any_of(parts.begin(), parts.end(), [](auto part) { return part.empty(); })) refuse();
    const std::string_view method = parts[0];
    const std::string_view target = parts[1];
    const std::string_view version = parts[2];
    if (version != "HTTP/1.0" && version != "HTTP/1.1") refuse();
    const bool isTunnel = method == "CONNECT";

    // A request target is ASCII (non-ASCII reaches a server percent-encoded).
    if (std::any_of(target.begin(), target.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) refuse();
    const auto url = Url::parse(isTunnel ? "http://" + std::string(target) : std::string(target));
    if (!url || url->host.empty()) refuse();
    if (url->user || url->password || url->fragment) refuse();
    return isTunnel ? tunnel(*url) : plain(*url, method, version, lines);
}

}  // namespace vorlane
