#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

// Placeholder ("fake") DNS: routed apps get addresses from 198.18.64.1 to 198.18.127.254, one
// per domain, which later flows map back to the name.
class ProxyDNS {
public:
    static constexpr std::int64_t slotCount = 64 * 254;  // 16256

    // The slot of a placeholder address text (IPv4-mapped IPv6 text accepted), or absent.
    static std::optional<std::int64_t> slotIndex(std::string_view address);
    static std::string slotAddress(std::int64_t slot);
    static bool isPlaceholder(std::string_view address) { return slotIndex(address).has_value(); }
};

}  // namespace vorlane
