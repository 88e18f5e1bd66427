// Any bytes as a label or a domain: no crash, no overflow, and every conversion that succeeds
// comes back unchanged through the other direction.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/support/Punycode.h"
#include "engine/support/Text.h"

namespace {

bool isASCII(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// What toUnicode(toASCII(domain)) must give: non-ASCII labels lower-cased, the rest unchanged.
// Absent when some label already looks encoded, since toUnicode would decode it.
bool expectedRoundTrip(std::string_view domain, std::string& out) {
    for (std::size_t start = 0;;) {
        const std::size_t dot = domain.find('.', start);
        const std::string_view label = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (label.starts_with("xn--")) return false;
        out += isASCII(label) ? std::string(label) : vorlane::text::unicodeLower(label);
        if (dot == std::string_view::npos) return true;
        out.push_back('.');
        start = dot + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlane;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (const auto decoded = Punycode::decode(input)) {
        const auto encoded = Punycode::encode(*decoded);
        if (!encoded || Punycode::decode(*encoded) != decoded) std::abort();
    }
    if (const auto encoded = Punycode::encode(input)) {
        if (!isASCII(*encoded) || Punycode::decode(*encoded) != input) std::abort();
    }

    // Decoding writes at most four bytes for every input character.
    if (Punycode::toUnicode(input).size() > size * 4) std::abort();
    if (const auto ascii = Punycode::toASCII(input)) {
        if (!isASCII(*ascii)) std::abort();
        std::string expected;
        if (expectedRoundTrip(input, expected) && Punycode::toUnicode(*ascii) != expected) std::abort();
    }
    return 0;
}
