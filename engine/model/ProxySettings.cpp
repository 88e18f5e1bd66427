#include "engine/model/ProxySettings.h"

#include "engine/model/ProxyError.h"

namespace vorlane {
namespace {
constexpr std::size_t kMaxCredentialBytes = 255;  // one SOCKS5 length byte
}

std::string_view rawValue(ProxyKind kind) {
    switch (kind) {
        case ProxyKind::socks5: return "socks5";
        case ProxyKind::http: return "http";
    }
    return "socks5";
}

std::optional<ProxyKind> proxyKindFromRawValue(std::string_view text) {
    for (auto kind : kAllProxyKinds)
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

ProxyKind JsonCodec<ProxyKind>::decode(const Json& value) {
    auto kind = proxyKindFromRawValue(JsonCodec<std::string>::decode(value));
    if (!kind) json::fail("unknown proxy kind");
    return *kind;
}

void ProxySettings::validate() const {
    if (host.empty() || port == 0) throw ProxyError("enter the proxy address and port");
    if (username.size() > kMaxCredentialBytes || password.size() > kMaxCredentialBytes)
        throw ProxyError("login or password is longer than 255 bytes");
    if (username.empty() && !password.empty()) throw ProxyError("a password requires a login");
}

}  // namespace vorlane
