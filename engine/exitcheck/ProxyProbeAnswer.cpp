#include "engine/exitcheck/ProxyProbeAnswer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "engine/model/CloudflareTrace.h"
#include "engine/model/UpstreamTarget.h"
#include "engine/support/IPLiteral.h"
#include "engine/support/Text.h"

namespace vorlane::ProxyProbe {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kContentLength = "content-length:";
constexpr std::size_t kLongestAddress = 45;  // an IPv6 address with an embedded IPv4 tail
constexpr std::string_view kUnauthorized = "401";
constexpr std::string_view kProxyAuthenticationRequired = "407";

// Pieces of `text` between runs of `separator`, empty pieces dropped.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// A signed decimal integer with an optional sign and nothing else.
std::optional<std::int64_t> decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool isAddressCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
}

}  // namespace

Answer Answer::parse(std::string_view reply) {
    if (!reply.starts_with("HTTP/1.")) return none();
    const auto words = pieces(reply, ' ');
    if (words.size() < 2) return none();
    // 407 asks for a login; some proxies (tinyproxy) refuse a wrong one with 401.
    if (words[1] == kProxyAuthenticationRequired || words[1] == kUnauthorized) return rejectedLogin();
    if (words[1] != "200") return none();

    const std::size_t headEnd = reply.find(kHeadEnd);
    if (headEnd == std::string_view::npos) return none();
    std::string_view body = reply.substr(headEnd + kHeadEnd.size());
    body = body.substr(0, body.find(kHeadEnd));

    std::string candidate;
    if (auto traced = CloudflareTrace::parse(body).ip) candidate = std::move(*traced);
    else candidate = std::string(text::trimWhiteSpaceAndNewlines(body));

    if (candidate.empty() || candidate.size() > kLongestAddress ||
        !std::all_of(candidate.begin(), candidate.end(), isAddressCharacter))
        return none();
    // The characters alone would also let through "abc" or "1.2"; only a real address counts.
    if (!Upstream::isIPLiteral(candidate)) return none();
    return exitAddress(std::move(candidate));
}

bool replyComplete(const Bytes& received) {
    const std::string_view bytes(reinterpret_cast<const char*>(received.data()), received.size());
    const std::size_t headEnd = bytes.find(kHeadEnd);
    if (headEnd == std::string_view::npos) return false;
    const std::size_t headLength = headEnd + kHeadEnd.size();
    const std::string head = text::asciiLower(text::decodeUtf8Lossy(bytes.substr(0, headLength)));
    std::size_t start = 0;
    while (start < head.size()) {
        const std::size_t end = std::min(head.find("\r\n", start), head.size());
        const std::string_view line = std::string_view(head).substr(start, end - start);
        if (line.starts_with(kContentLength)) {
            std::string_view value = line.substr(kContentLength.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            const auto length = decimal(value);
            if (!length) return false;
            return static_cast<std::int64_t>(received.size() - headLength) >= *length;
        }
        start = end + 2;
    }
    return false;
}

}  // namespace vorlane::ProxyProbe
