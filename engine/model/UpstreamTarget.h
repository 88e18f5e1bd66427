#pragma once
#include <cstdint>
#include <string>
#include <variant>

#include "engine/model/ProxySettings.h"

namespace vorlane {

// Where one upstream connection goes.
struct UpstreamTarget {
    struct Proxy {
        ProxySettings settings;
        std::string host;
        std::uint16_t port = 0;
        friend bool operator==(const Proxy&, const Proxy&) = default;
    };
    struct Direct {
        std::string host;
        std::uint16_t port = 0;
        friend bool operator==(const Direct&, const Direct&) = default;
    };
    // Straight to the destination over the physical interface, around an active VPN.
    struct Bypass {
        std::string host;
        std::uint16_t port = 0;
        friend bool operator==(const Bypass&, const Bypass&) = default;
    };

    std::variant<Proxy, Direct, Bypass> value;

    static UpstreamTarget proxy(ProxySettings settings, std::string host, std::uint16_t port) {
        return {Proxy{std::move(settings), std::move(host), port}};
    }
    static UpstreamTarget direct(std::string host, std::uint16_t port) { return {Direct{std::move(host), port}}; }
    static UpstreamTarget bypass(std::string host, std::uint16_t port) { return {Bypass{std::move(host), port}}; }

    friend bool operator==(const UpstreamTarget&, const UpstreamTarget&) = default;
};

}  // namespace vorlane
