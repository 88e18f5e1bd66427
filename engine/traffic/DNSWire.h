// The fixed parts of the DNS wire format (RFC 1035, 4.1) that the resolver's queries, the
// proxy-side answers, the refusals and their readers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/support/Bytes.h"

namespace vorlane::dnswire {

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kClassIN = 1;
inline constexpr std::size_t kLongestLabel = 63;
// A length byte with both top bits set is no length: with the next byte, it points back to a
// name earlier in the message (compression).
inline constexpr std::uint8_t kNamePointer = 0xC0;
// The header's flags: QR (a response) in their first byte, RD (recursion desired) in the whole
// 16-bit word, and the response code REFUSED of their last four bits.
inline constexpr std::uint8_t kResponseBit = 0x80;
inline constexpr std::uint16_t kRecursionDesiredFlag = 0x0100;
inline constexpr std::uint8_t kRefused = 5;

// Network byte order.
inline void put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}
inline std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

}  // namespace vorlane::dnswire
