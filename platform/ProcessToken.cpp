#include "platform/ProcessTable.h"

namespace vorlane::platform::ProcessToken {
namespace {

constexpr std::size_t kPIDOffset = 0;
constexpr std::size_t kStartTimeOffset = 8;

}  // namespace

std::vector<std::uint8_t> encode(const ProcessIdentity& identity) {
    std::vector<std::uint8_t> token(size, 0);
    const auto pid = static_cast<std::uint32_t>(identity.pid);
    for (std::size_t i = 0; i < 4; ++i) token[kPIDOffset + i] = static_cast<std::uint8_t>(pid >> (8 * i));
    for (std::size_t i = 0; i < 8; ++i)
        token[kStartTimeOffset + i] = static_cast<std::uint8_t>(identity.startTime >> (8 * i));
    return token;
}

std::optional<ProcessIdentity> decode(std::span<const std::uint8_t> token) {
    if (token.size() != size) return std::nullopt;
    std::uint32_t pid = 0;
    std::uint64_t startTime = 0;
    for (std::size_t i = 0; i < 4; ++i) pid |= static_cast<std::uint32_t>(token[kPIDOffset + i]) << (8 * i);
    for (std::size_t i = 0; i < 8; ++i) startTime |= static_cast<std::uint64_t>(token[kStartTimeOffset + i]) << (8 * i);
    return ProcessIdentity{static_cast<std::int32_t>(pid), startTime};
}

}  // namespace vorlane::platform::ProcessToken
