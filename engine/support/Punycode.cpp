#include "engine/support/Punycode.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/support/Text.h"

namespace vorlane::Punycode {
namespace {

// The bootstring parameters that make Bootstring into Punycode.
constexpr std::int64_t kBase = 36;
constexpr std::int64_t kTMin = 1;
constexpr std::int64_t kTMax = 26;
constexpr std::int64_t kSkew = 38;
constexpr std::int64_t kDamp = 700;
constexpr std::int64_t kInitialBias = 72;
constexpr std::int64_t kInitialN = 128;
constexpr char kDelimiter = '-';
constexpr std::string_view kACEPrefix = "xn--";

constexpr std::int64_t kMaxScalar = 0x10FFFF;
constexpr std::int64_t kSurrogateFirst = 0xD800;
constexpr std::int64_t kSurrogateLast = 0xDFFF;

bool isBasic(char32_t c) { return c < 0x80; }

std::int64_t adapt(std::int64_t delta, std::int64_t numPoints, bool firstTime) {
    delta = firstTime ? delta / kDamp : delta / 2;
    delta += delta / numPoints;
    std::int64_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// The threshold of the digit at position k of a variable-length integer.
std::int64_t threshold(std::int64_t k, std::int64_t bias) {
    if (k <= bias) return kTMin;
    if (k >= bias + kTMax) return kTMax;
    return k - bias;
}

char encodeDigit(std::int64_t digit) {
    return digit < 26 ? static_cast<char>('a' + digit) : static_cast<char>('0' + (digit - 26));
}

std::optional<std::int64_t> decodeDigit(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '0' && c <= '9') return c - '0' + 26;
    return std::nullopt;
}

bool add(std::int64_t& value, std::int64_t term) { return !__builtin_add_overflow(value, term, &value); }
bool multiply(std::int64_t& value, std::int64_t factor) { return !__builtin_mul_overflow(value, factor, &value); }

bool isScalar(std::int64_t value) {
    return value >= 0 && value <= kMaxScalar && (value < kSurrogateFirst || value > kSurrogateLast);
}

// Calls `body` with every label of the domain: split at each "." with empty labels kept.
template <class Body>
bool forEachLabel(std::string_view domain, Body body) {
    for (std::size_t start = 0;;) {
        const std::size_t dot = domain.find('.', start);
        const std::string_view label = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (!body(label, dot == std::string_view::npos)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

std::optional<std::string> encode(std::string_view label) {
    const auto input = text::scalars(label);
    if (!input) return std::nullopt;

    std::string output;
    for (const char32_t c : *input)
        if (isBasic(c)) output.push_back(static_cast<char>(c));
    const auto basicCount = static_cast<std::int64_t>(output.size());
    if (basicCount > 0) output.push_back(kDelimiter);

    const auto total = static_cast<std::int64_t>(input->size());
    std::int64_t n = kInitialN;
    std::int64_t delta = 0;
    std::int64_t bias = kInitialBias;
    for (std::int64_t handled = basicCount; handled < total;) {
        // The smallest scalar not yet handled.
        std::int64_t m = std::numeric_limits<std::int64_t>::max();
        for (const char32_t c : *input)
            if (static_cast<std::int64_t>(c) >= n) m = std::min(m, static_cast<std::int64_t>(c));
        if (m == std::numeric_limits<std::int64_t>::max()) return std::nullopt;

        std::int64_t step = m - n;
        if (!multiply(step, handled + 1) || !add(delta, step)) return std::nullopt;
        n = m;
        for (const char32_t scalar : *input) {
            const auto c = static_cast<std::int64_t>(scalar);
            if (c < n && !add(delta, 1)) return std::nullopt;
            if (c != n) continue;
            std::int64_t q = delta;
            for (std::int64_t k = kBase;; k += kBase) {
                const std::int64_t t = threshold(k, bias);
                if (q < t) break;
                output.push_back(encodeDigit(t + (q - t) % (kBase - t)));
                q = (q - t) / (kBase - t);
            }
            output.push_back(encodeDigit(q));
            bias = adapt(delta, handled + 1, handled == basicCount);
            delta = 0;
            ++handled;
        }
        if (!add(delta, 1)) return std::nullopt;
        ++n;
    }
    return output;
}

std::optional<std::string> decode(std::string_view encoded) {
    std::u32string output;
    std::string_view extended = encoded;
    if (const std::size_t delimiter = encoded.rfind(kDelimiter); delimiter != std::string_view::npos) {
        // The basic part is copied as it stands.
        const auto basic = text::scalars(encoded.substr(0, delimiter));
        if (!basic) return std::nullopt;
        output = *basic;
        extended = encoded.substr(delimiter + 1);
    }

    std::int64_t n = kInitialN;
    std::int64_t i = 0;
    std::int64_t bias = kInitialBias;
    for (std::size_t position = 0; position < extended.size();) {
        const std::int64_t oldI = i;
        std::int64_t weight = 1;
        for (std::int64_t k = kBase;; k += kBase) {
            if (position >= extended.size()) return std::nullopt;  // ends inside an integer
            const auto digit = decodeDigit(extended[position++]);
            if (!digit) return std::nullopt;
            std::int64_t term = *digit;
            if (!multiply(term, weight) || !add(i, term)) return std::nullopt;
            const std::int64_t t = threshold(k, bias);
            if (*digit < t) break;
            if (!multiply(weight, kBase - t)) return std::nullopt;
        }
        const auto length = static_cast<std::int64_t>(output.size()) + 1;
        bias = adapt(i - oldI, length, oldI == 0);
        if (!add(n, i / length)) return std::nullopt;
        // n only grows: once it leaves the scalar range the label can never decode, and stopping
        // here also keeps the arithmetic bounded.
        if (n > kMaxScalar) return std::nullopt;
        i %= length;
        output.insert(output.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    if (!std::all_of(output.begin(), output.end(), [](char32_t c) { return isScalar(c); })) return std::nullopt;
    return text::utf8(output);
}

std::optional<std::string> toASCII(std::string_view domain) {
    std::string result;
    const bool encoded = forEachLabel(domain, [&](std::string_view label, bool last) {
        const bool ascii = std::all_of(label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!text::isValidUtf8(label)) return false;
        if (ascii) {
            result.append(label);
        } else {
            const auto punycode = encode(text::unicodeLower(label));
            if (!punycode) return false;
            result.append(kACEPrefix).append(*punycode);
        }
        if (!last) result.push_back('.');
        return true;
    });
    if (!encoded) return std::nullopt;
    return result;
}

std::string toUnicode(std::string_view domain) {
    std::string result;
    forEachLabel(domain, [&](std::string_view label, bool last) {
        std::optional<std::string> decoded;
        if (label.starts_with(kACEPrefix)) decoded = decode(label.substr(kACEPrefix.size()));
        result.append(decoded ? std::string_view(*decoded) : label);
        if (!last) result.push_back('.');
        return true;
    });
    return result;
}

}  // namespace vorlane::Punycode
