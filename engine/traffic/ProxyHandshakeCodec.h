#pragma once
// The bytes of the SOCKS5 (RFC 1928, login RFC 1929) and HTTP CONNECT client handshakes:
// request encoders and reply readers that work on bytes alone, without a socket. The readers
// are small state machines: the caller hands over exactly bytesNeeded() bytes at a time, and
// knows from them where a reply ends.
// Every failure is thrown as ProxyError.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/model/ProxySettings.h"
#include "engine/traffic/StreamConnection.h"

namespace vorlane {

namespace Socks5Wire {

inline constexpr std::uint8_t kVersion = 0x05;
inline constexpr std::uint8_t kMethodNoAuthentication = 0x00;
inline constexpr std::uint8_t kMethodUsernamePassword = 0x02;
inline constexpr std::uint8_t kLoginVersion = 0x01;
inline constexpr std::uint8_t kLoginSucceeded = 0x00;
inline constexpr std::uint8_t kCommandConnect = 0x01;
inline constexpr std::uint8_t kReserved = 0x00;
inline constexpr std::uint8_t kAddressIPv4 = 0x01;
inline constexpr std::uint8_t kAddressDomain = 0x03;
inline constexpr std::uint8_t kAddressIPv6 = 0x04;
inline constexpr std::uint8_t kReplySucceeded = 0x00;
inline constexpr std::size_t kMethodSelectionSize = 2;
inline constexpr std::size_t kLoginReplySize = 2;

// The method the greeting offers: username/password when there is a login.
std::uint8_t offeredMethod(const ProxySettings& settings);
// 05 01 <method>.
Bytes greeting(const ProxySettings& settings);
// Accepts only 05 followed by the method offered.
void checkMethodSelection(const Bytes& reply, std::uint8_t offered);
// 01, the username's length and bytes, the password's length and bytes. The settings must have
// passed ProxySettings::validate, which keeps both within one length byte.
Bytes loginRequest(const ProxySettings& settings);
// Accepts only 01 00.
void checkLoginReply(const Bytes& reply);
// The CONNECT request for host:port; the host goes out as IPv4, IPv6 or, when it parses as
// neither, as the name exactly as given.
Bytes connectRequest(std::string_view host, std::uint16_t port);

// Reads the CONNECT reply: the 4-byte header, then the bound address and port, which are
// discarded. done() once the whole reply has been consumed.
class ConnectReplyReader {
public:
    std::size_t bytesNeeded() const;
    bool done() const { return stage_ == Stage::done; }
    // `bytes` must hold exactly bytesNeeded() bytes.
    void consume(const Bytes& bytes);

private:
    enum class Stage { header, nameLength, address, port, done };
    Stage stage_ = Stage::header;
    std::size_t addressSize_ = 0;
};

}  // namespace Socks5Wire

namespace HttpConnectWire {

inline constexpr std::size_t kMaximumHeadSize = 8192;

// "CONNECT host:port HTTP/1.1", "Host: host:port", the Basic login when there is one, and an
// empty line; an IPv6 host is put in brackets.
Bytes request(const ProxySettings& settings, std::string_view host, std::uint16_t port);

// "Proxy-Authorization: Basic " and the Base64 of "username:password", with its line break;
// empty without a login. Every request to an HTTP proxy carries the login this way.
std::string authorizationLine(const ProxySettings& settings);

// Collects the reply head one byte at a time, up to and including the first CR LF CR LF.
class ReplyHeadReader {
public:
    // Returns true once the head is complete.
    bool consume(std::uint8_t byte);
    const std::string& head() const { return head_; }

private:
    std::string head_;
};

// The status code of a complete reply head's status line.
std::int64_t statusCode(std::string_view head);
// Returns for a 2xx status; throws the login or destination error otherwise.
void checkStatus(std::int64_t status);

}  // namespace HttpConnectWire

}  // namespace vorlane
