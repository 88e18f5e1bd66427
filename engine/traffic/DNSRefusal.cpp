#include "engine/traffic/DNSRefusal.h"

#include "engine/traffic/DNSWire.h"

namespace vorlane {
namespace {

using dnswire::kHeaderSize;
using dnswire::kLongestLabel;
using dnswire::kNamePointer;
using dnswire::kRefused;
using dnswire::kResponseBit;

constexpr std::size_t kQuestionTail = 4;
constexpr std::uint8_t kKeptFlags = 0x79;  // the bits of byte 2 a reply keeps
constexpr std::uint8_t kAvailableRecursion = 0x80;

// The offset after the name at `at`: labels up to the root, or a compression pointer.
std::optional<std::size_t> endOfName(std::span<const std::uint8_t> message, std::size_t at) {
    while (at < message.size()) {
        const std::uint8_t length = message[at];
        if (length == 0) return at + 1;
        if ((length & kNamePointer) == kNamePointer) return at + 2 <= message.size() ? std::optional(at + 2) : std::nullopt;
        if (length > kLongestLabel) return std::nullopt;
        at += 1u + length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Bytes> dnsRefusal(std::span<const std::uint8_t> query) {
    if (query.size() < kHeaderSize || (query[2] & kResponseBit) != 0) return std::nullopt;
    if (query[4] != 0 || query[5] != 1) return std::nullopt;  // exactly one question
    const auto nameEnd = endOfName(query, kHeaderSize);
    if (!nameEnd || *nameEnd + kQuestionTail > query.size()) return std::nullopt;
    Bytes reply(query.begin(), query.begin() + static_cast<long>(*nameEnd + kQuestionTail));
    reply[2] = static_cast<std::uint8_t>(kResponseBit | (query[2] & kKeptFlags));
    reply[3] = static_cast<std::uint8_t>(kAvailableRecursion | kRefused);
    for (std::size_t i = 6; i < kHeaderSize; ++i) reply[i] = 0;  // no answer, authority or additional records
    return reply;
}

}  // namespace vorlane
