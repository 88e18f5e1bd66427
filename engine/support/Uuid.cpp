#include "engine/support/Uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace vorlane {
namespace {

constexpr std::size_t kTextLength = 36;
constexpr std::size_t kPooledIdentifiers = 64;
constexpr bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The kernel's generator: a process that makes identifiers needs no more of a cryptographic
// library at start (setting up its generator costs the app megabytes of memory).
void fillRandom(std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::getrandom(bytes, size, 0);
        if (got < 0 && errno == EINTR) continue;
        // No caller can continue safely without the generator.
        if (got <= 0) std::abort();
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
}

Uuid::Bytes versionFour(Uuid::Bytes bytes) {
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return bytes;
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != kTextLength) return std::nullopt;
    Bytes bytes{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < kTextLength;) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0 || isHyphenPosition(i + 1)) return std::nullopt;
        bytes[out++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return Uuid(bytes);
}

Uuid Uuid::random() {
    Bytes bytes{};
    fillRandom(bytes.data(), bytes.size());
    return Uuid(versionFour(bytes));
}

Uuid Uuid::pooledRandom() {
    thread_local std::array<Bytes, kPooledIdentifiers> pool;
    thread_local std::size_t next = kPooledIdentifiers;
    if (next == kPooledIdentifiers) {
        fillRandom(pool.front().data(), sizeof pool);
        next = 0;
    }
    Bytes bytes = pool[next];
    pool[next++] = Bytes{};  // drawn once
    return Uuid(versionFour(bytes));
}

std::string Uuid::text() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Filled in place and copied once: the text is asked for in every status and file.
    std::array<char, kTextLength> text{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
        text[at++] = kDigits[bytes_[i] >> 4];
        text[at++] = kDigits[bytes_[i] & 0x0F];
    }
    return std::string(text.data(), text.size());
}

}  // namespace vorlane

std::size_t std::hash<vorlane::Uuid>::operator()(const vorlane::Uuid& id) const noexcept {
    std::size_t h = 1469598103934665603ULL;
    for (auto b : id.bytes()) h = (h ^ b) * 1099511628211ULL;
    return h;
}
