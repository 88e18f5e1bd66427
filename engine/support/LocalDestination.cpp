#include "engine/support/LocalDestination.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace vorlane::LocalDestination {

bool isLoopback(std::optional<std::string_view> host) {
    if (!host) return false;
    std::string_view text = *host;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    const std::string address(text);

    std::array<std::uint8_t, 4> v4{};
    if (inet_pton(AF_INET, address.c_str(), v4.data()) == 1) return v4[0] == 127;

    std::array<std::uint8_t, 16> v6{};
    if (inet_pton(AF_INET6, address.c_str(), v6.data()) != 1) return false;
    const bool zeroPrefix = std::all_of(v6.begin(), v6.begin() + 10, [](std::uint8_t b) { return b == 0; });
    if (!zeroPrefix) return false;
    const bool isLoopbackV6 = std::all_of(v6.begin() + 10, v6.begin() + 15, [](std::uint8_t b) { return b == 0; }) && v6[15] == 1;
    const bool isMappedLoopback = v6[10] == 0xFF && v6[11] == 0xFF && v6[12] == 127;
    return isLoopbackV6 || isMappedLoopback;
}

}  // namespace vorlane::LocalDestination
