#pragma once
// Proxies pasted as lines of text, in the shapes proxy sellers hand them out:
//   scheme://user:password@host:port     user:password@host:port
//   host:port:user:password              user:password:host:port
//   host:port
// Pure functions: a line yields a complete record or nothing, never an error text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/ProxySettings.h"

namespace vorlane {

struct ProxyImport {
    // The longest user name or password, in UTF-8 bytes.
    static constexpr std::size_t kMaxCredentialBytes = 255;

    struct HostPort {
        std::string host;
        std::uint16_t port = 0;
        friend bool operator==(const HostPort&, const HostPort&) = default;
    };

    ProxyKind kind = ProxyKind::socks5;
    std::string host;  // lower-cased host name or IP address
    std::uint16_t port = 0;  // never 0
    std::string username;
    std::string password;

    // One line; `defaultKind` applies when the line names no scheme.
    static std::optional<ProxyImport> parse(std::string_view line, ProxyKind defaultKind);
    // Every line of a pasted block that parses, in line order.
    static std::vector<ProxyImport> parseList(std::string_view text, ProxyKind defaultKind);
    // The non-empty lines of a block: it breaks at U+000A to U+000D, U+0085, U+2028 and U+2029.
    static std::vector<std::string_view> lines(std::string_view text);
    // "host:port" or "[address]:port" with a port from 1 to 65535.
    static std::optional<HostPort> splitHostPort(std::string_view text);
    // An IP address (brackets allowed), or a name of two or more labels of ASCII letters, digits
    // and "-".
    static bool isHostName(std::string_view text);
    // A port text: ASCII digits after at most one "+", leading zeros allowed, 1 to 65535.
    static std::optional<std::uint16_t> readPort(std::string_view text);

    friend bool operator==(const ProxyImport&, const ProxyImport&) = default;
};

}  // namespace vorlane
