#include "engine/traffic/ProxyHandshakeCodec.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "engine/model/ProxyError.h"
#include "engine/support/Base64.h"
#include "engine/support/Text.h"

namespace vorlane {
namespace {

constexpr std::size_t kMaximumNameBytes = 255;  // one SOCKS5 length byte
constexpr std::size_t kPortSize = 2;
constexpr std::size_t kIPv4Size = 4;
constexpr std::size_t kIPv6Size = 16;
constexpr std::size_t kReplyHeaderSize = 4;
constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kCRLF = "\r\n";

// GCC 12 at -O3 inlines the reallocation of a two-byte request into this insert and reports its
// copy of the old bytes as reaching past them ("offset 2 is out of the bounds [0, 2]", "reading 1
// or more bytes from a region of size 0"); the copy moves exactly the bytes the vector holds
// (the sanitized tests run it clean).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
void appendText(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
#pragma GCC diagnostic pop

void appendPort(Bytes& out, std::uint16_t port) {
    out.push_back(static_cast<std::uint8_t>(port >> 8));
    out.push_back(static_cast<std::uint8_t>(port & 0xFF));
}

constexpr std::int64_t kUnauthorized = 401;
constexpr std::int64_t kProxyAuthenticationRequired = 407;

ProxyError protocolViolation() { return ProxyError("HTTP proxy reply violates the protocol"); }

// A decimal integer: an optional "+" or "-" and digits only, within the signed 64-bit range.
// GCC 12 at -O3 takes the string concatenation below for an overlapping memcpy of about 2^63
// bytes (-Wrestrict on operator+ of a literal and a string, GCC bug 105651); both operands
// are distinct strings of a few bytes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::string digits = (negative ? "-" : "") + std::string(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}
#pragma GCC diagnostic pop

}  // namespace

namespace Socks5Wire {

std::uint8_t offeredMethod(const ProxySettings& settings) {
    return settings.username.empty() ? kMethodNoAuthentication : kMethodUsernamePassword;
}

Bytes greeting(const ProxySettings& settings) { return {kVersion, 0x01, offeredMethod(settings)}; }

void checkMethodSelection(const Bytes& reply, std::uint8_t offered) {
    if (reply.size() != kMethodSelectionSize || reply[0] != kVersion || reply[1] != offered)
        throw ProxyError("SOCKS5 rejected the authentication method");
}

Bytes loginRequest(const ProxySettings& settings) {
    Bytes out{kLoginVersion, static_cast<std::uint8_t>(settings.username.size())};
    appendText(out, settings.username);
    out.push_back(static_cast<std::uint8_t>(settings.password.size()));
    appendText(out, settings.password);
    return out;
}

void checkLoginReply(const Bytes& reply) {
    if (reply.size() != kLoginReplySize || reply[0] != kLoginVersion || reply[1] != kLoginSucceeded)
        throw ProxyError("SOCKS5 rejected the login or password");
}

Bytes connectRequest(std::string_view host, std::uint16_t port) {
    if (port == 0) throw ProxyError("invalid destination port");
    Bytes out{kVersion, kCommandConnect, kReserved};
    const std::string text(host);
    std::uint8_t address[kIPv6Size];
    if (inet_pton(AF_INET, text.c_str(), address) == 1) {
        out.push_back(kAddressIPv4);
        out.insert(out.end(), address, address + kIPv4Size);
    } else if (inet_pton(AF_INET6, text.c_str(), address) == 1) {
        out.push_back(kAddressIPv6);
        out.insert(out.end(), address, address + kIPv6Size);
    } else {
        if (text.empty() || text.size() > kMaximumNameBytes) throw ProxyError("invalid server name");
        out.push_back(kAddressDomain);
        out.push_back(static_cast<std::uint8_t>(text.size()));
        appendText(out, text);
    }
    appendPort(out, port);
    return out;
}

std::size_t ConnectReplyReader::bytesNeeded() const {
    switch (stage_) {
        case Stage::header: return kReplyHeaderSize;
        case Stage::nameLength: return 1;
        case Stage::address: return addressSize_;
        case Stage::port: return kPortSize;
        case Stage::done: return 0;
    }
    return 0;
}

void ConnectReplyReader::consume(const Bytes& bytes) {
    switch (stage_) {
        case Stage::header:
            if (bytes.size() != kReplyHeaderSize) throw ProxyError("proxy closed the connection");
            if (bytes[0] != kVersion || bytes[1] != kReplySucceeded || bytes[2] != kReserved)
                throw ProxyError("proxy could not open the site (SOCKS5, code " + std::to_string(bytes[1]) + ")",
                                 true);
            switch (bytes[3]) {
                case kAddressIPv4: addressSize_ = kIPv4Size; stage_ = Stage::address; break;
                case kAddressIPv6: addressSize_ = kIPv6Size; stage_ = Stage::address; break;
                case kAddressDomain: stage_ = Stage::nameLength; break;
                default: throw ProxyError("invalid address in SOCKS5 reply");
            }
            return;
        case Stage::nameLength:
            addressSize_ = bytes.at(0);
            stage_ = addressSize_ == 0 ? Stage::port : Stage::address;
            return;
        case Stage::address: stage_ = Stage::port; return;
        case Stage::port: stage_ = Stage::done; return;
        case Stage::done: return;
    }
}

}  // namespace Socks5Wire

namespace HttpConnectWire {

// GCC 12 at -O3 reports the concatenations below as overlapping copies of about 2^63 bytes
// (-Wrestrict on operator+ of a literal and a string, GCC bug 105651); each joins distinct
// strings of at most a few hundred bytes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
Bytes request(const ProxySettings& settings, std::string_view host, std::uint16_t port) {
    const bool badHost = text::containsWhiteSpace(host) || host.find_first_of("/@") != std::string_view::npos;
    if (port == 0 || host.empty() || badHost) throw ProxyError("invalid server name");
    std::string authority = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
    authority += ":" + std::to_string(port);
    std::string text = "CONNECT " + authority + " HTTP/1.1" + std::string(kCRLF);
    text += "Host: " + authority + std::string(kCRLF);
    text += authorizationLine(settings);
    text += kCRLF;
    return Bytes(text.begin(), text.end());
}
#pragma GCC diagnostic pop

std::string authorizationLine(const ProxySettings& settings) {
    if (settings.username.empty()) return {};
    return "Proxy-Authorization: Basic " + base64Encode(settings.username + ":" + settings.password) + std::string(kCRLF);
}

bool ReplyHeadReader::consume(std::uint8_t byte) {
    head_.push_back(static_cast<char>(byte));
    if (head_.size() >= kBlankLine.size() && head_.ends_with(kBlankLine)) return true;
    if (head_.size() < kMaximumHeadSize) return false;
    throw ProxyError("HTTP proxy sent a reply that is too long");
}

std::int64_t statusCode(std::string_view head) {
    // Only ASCII matters below: bytes of invalid UTF-8 can never be a space, a digit or part of
    // "HTTP/1.", so the status line is split as bytes.
    const std::string_view line = head.substr(0, head.find('\r'));
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        if (end > start) pieces.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() < 2 || !pieces[0].starts_with("HTTP/1.")) throw protocolViolation();
    const auto status = parseDecimal(pieces[1]);
    if (!status) throw protocolViolation();
    return *status;
}

void checkStatus(std::int64_t status) {
    if (status >= 200 && status <= 299) return;
    // 407 asks for a login; some proxies (tinyproxy) refuse a wrong one with 401.
    if (status == kProxyAuthenticationRequired || status == kUnauthorized)
        throw ProxyError("HTTP proxy rejected the login or password");
    throw ProxyError("proxy could not open the site (HTTP " + std::to_string(status) + ")", true);
}

}  // namespace HttpConnectWire

}  // namespace vorlane
