#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/support/Json.h"

namespace vorlane {

// Which protocol a proxy speaks.
enum class ProxyKind { socks5, http };

inline constexpr std::array<ProxyKind, 2> kAllProxyKinds{ProxyKind::socks5, ProxyKind::http};

std::string_view rawValue(ProxyKind kind);
// Exact, case-sensitive: "SOCKS5" or "https" give no value.
std::optional<ProxyKind> proxyKindFromRawValue(std::string_view text);

// One proxy resolved for use, password included. Lives only in memory.
struct ProxySettings {
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string password;
    ProxyKind kind = ProxyKind::socks5;

    // Throws ProxyError when the address or the login cannot be used.
    void validate() const;

    friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

template <>
struct JsonCodec<ProxyKind> {
    static ProxyKind decode(const Json& value);
    static Json encode(ProxyKind value) { return std::string(rawValue(value)); }
};

}  // namespace vorlane
