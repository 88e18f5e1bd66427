#pragma once
// What the packets the daemon writes itself have in common: the IP and UDP header fields it
// fills in, and the Internet checksum they are summed with.
#include <cstddef>
#include <cstdint>

namespace vorlane::platform::packet {

inline constexpr std::uint8_t kIPv4VersionAndHeaderWords = 0x45;
inline constexpr std::uint8_t kIPv6Version = 0x60;
inline constexpr std::uint8_t kHopLimit = 64;
inline constexpr std::size_t kIPv4HeaderSize = 20;
inline constexpr std::size_t kIPv6HeaderSize = 40;
inline constexpr std::size_t kUDPHeaderSize = 8;

// A running Internet checksum (RFC 1071): 16-bit big-endian words summed with their carries,
// over pieces of any length, as though they were one run of bytes.
class InternetChecksum {
public:
    void add(const std::uint8_t* bytes, std::size_t size) {
        std::size_t i = 0;
        if (odd_ && size > 0) {
            sum_ += bytes[0];
            odd_ = false;
            i = 1;
        }
        for (; i + 1 < size; i += 2) sum_ += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
        if (i < size) {
            sum_ += static_cast<std::uint32_t>(bytes[i] << 8);
            odd_ = true;
        }
    }
    void add16(std::uint16_t word) { sum_ += word; }
    // The complement of the folded sum, as it goes into a header.
    std::uint16_t value() const {
        std::uint64_t sum = sum_;
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        return static_cast<std::uint16_t>(~sum & 0xFFFF);
    }

private:
    std::uint64_t sum_ = 0;
    bool odd_ = false;
};

}  // namespace vorlane::platform::packet
