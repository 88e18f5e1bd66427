#pragma once
// Small engine states for the daemon's tests.
#include <cstdio>
#include <string>

#include "engine/model/EngineState.h"

namespace vorlane::testsupport {

inline Uuid id(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *Uuid::parse(text);
}

inline ProxyProfile proxyAt(int n, std::uint16_t port, ProxyKind kind = ProxyKind::socks5, std::string username = "") {
    return ProxyProfile{id(n), "proxy " + std::to_string(n), "127.0.0.1", port, std::move(username), kind};
}

inline ApplicationRule applicationAt(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    return ApplicationRule{path, name, name, {name}};
}

inline SiteRule siteRule(int n, std::string domain, AppMode mode, std::optional<Uuid> proxyID = {},
                         std::optional<Uuid> groupID = {}) {
    return SiteRule{id(n), std::move(domain), mode, proxyID, groupID};
}

}  // namespace vorlane::testsupport
