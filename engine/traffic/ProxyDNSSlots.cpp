#include <arpa/inet.h>

#include <charconv>

#include "engine/traffic/ProxyDNS.h"

namespace vorlane {
namespace {

constexpr int kFirstThirdOctet = 64;
constexpr int kLastThirdOctet = 127;
constexpr int kSlotsPerThirdOctet = 254;

// A decimal 0-255 as the platform's number parser reads it: leading zeros and "+" allowed.
std::optional<int> parseOctet(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size() || value > 255) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

std::optional<std::int64_t> ProxyDNS::slotIndex(std::string_view address) {
    std::string text(address);
    unsigned char v6[16];
    if (inet_pton(AF_INET6, text.c_str(), v6) == 1) {
        static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        bool mapped = true;
        for (int i = 0; i < 12; ++i) mapped = mapped && v6[i] == kMappedPrefix[i];
        if (!mapped) return std::nullopt;
        text = std::to_string(v6[12]) + "." + std::to_string(v6[13]) + "." + std::to_string(v6[14]) + "." +
               std::to_string(v6[15]);
    }
    int octets[4];
    std::string_view rest = text;
    for (int i = 0; i < 4; ++i) {
        const auto dot = rest.find('.');
        if ((i < 3) != (dot != std::string_view::npos)) return std::nullopt;
        const auto octet = parseOctet(rest.substr(0, dot));
        if (!octet) return std::nullopt;
        octets[i] = *octet;
        rest = i < 3 ? rest.substr(dot + 1) : std::string_view{};
    }
    if (octets[0] != 198 || octets[1] != 18) return std::nullopt;
    if (octets[2] < kFirstThirdOctet || octets[2] > kLastThirdOctet) return std::nullopt;
    if (octets[3] < 1 || octets[3] > 254) return std::nullopt;
    return static_cast<std::int64_t>(octets[2] - kFirstThirdOctet) * kSlotsPerThirdOctet + (octets[3] - 1);
}

std::string ProxyDNS::slotAddress(std::int64_t slot) {
    return "198.18." + std::to_string(kFirstThirdOctet + slot / kSlotsPerThirdOctet) + "." +
           std::to_string(slot % kSlotsPerThirdOctet + 1);
}

std::array<std::uint8_t, 4> ProxyDNS::slotOctets(std::int64_t slot) {
    return {198, 18, static_cast<std::uint8_t>(kFirstThirdOctet + slot / kSlotsPerThirdOctet),
            static_cast<std::uint8_t>(slot % kSlotsPerThirdOctet + 1)};
}

}  // namespace vorlane
