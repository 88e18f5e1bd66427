#include "platform/SecureRandom.h"

#include <openssl/rand.h>

#include <cstdlib>

namespace vorlane::platform {

void secureRandomBytes(void* buffer, std::size_t size) {
    if (size == 0) return;
    if (RAND_bytes(static_cast<unsigned char*>(buffer), static_cast<int>(size)) != 1) std::abort();
}

std::uint16_t secureRandom16() {
    std::uint16_t value = 0;
    secureRandomBytes(&value, sizeof value);
    return value;
}

}  // namespace vorlane::platform
