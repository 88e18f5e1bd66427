#pragma once
// Small builders for profiles in tests.
#include <string>

#include "engine/model/EngineState.h"

namespace vorlane::fixtures {

// A stable identifier made from a small number: 00000000-0000-4000-8000-0000000000NN.
inline Uuid id(int n) {
    Uuid::Bytes bytes{};
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return Uuid(bytes);
}

inline ApplicationRule app(const std::string& bundlePath, const std::string& signingID) {
    const auto slash = bundlePath.rfind('/');
    return ApplicationRule{bundlePath, bundlePath.substr(slash + 1), signingID, {signingID}};
}

inline AppRoute route(int n, const std::string& bundlePath, AppMode mode, std::optional<Uuid> proxyID = {}) {
    return AppRoute::make(id(n), app(bundlePath, "app" + std::to_string(n)), mode, proxyID);
}

inline SiteRule site(int n, const std::string& domain, AppMode mode, std::optional<Uuid> proxyID = {},
                     std::optional<Uuid> groupID = {}) {
    return SiteRule{id(n), domain, mode, proxyID, groupID};
}

inline ProxyProfile proxy(int n, const std::string& name = "proxy", const std::string& username = "") {
    return ProxyProfile{id(n), name, "127.0.0.1", static_cast<std::uint16_t>(1080 + n), username, ProxyKind::socks5};
}

}  // namespace vorlane::fixtures
