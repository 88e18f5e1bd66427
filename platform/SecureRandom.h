#pragma once
#include <cstddef>
#include <cstdint>

namespace vorlane::platform {

// Fills the buffer from the operating system's cryptographically secure generator.
// Aborts when the generator fails: no caller can continue safely without it.
void secureRandomBytes(void* buffer, std::size_t size);

// A uniformly distributed 16-bit value from the same generator (DNS query ids).
std::uint16_t secureRandom16();

}  // namespace vorlane::platform
