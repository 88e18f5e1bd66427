#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

// A 128-bit identifier. Its text is the 8-4-4-4-12 hexadecimal form, written in upper case and
// read in either case.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    constexpr Uuid() = default;
    explicit constexpr Uuid(const Bytes& bytes) : bytes_(bytes) {}

    static std::optional<Uuid> parse(std::string_view text);
    // A fresh random (version 4) identifier from the system's CSPRNG.
    static Uuid random();
    // The same, drawn from a pool of this thread's filled by one call of the generator for
    // many identifiers: for identifiers made on every new connection. A process forked after
    // drawing shares the rest of its pool with its parent.
    static Uuid pooledRandom();

    std::string text() const;  // upper case
    const Bytes& bytes() const { return bytes_; }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_{};
};

}  // namespace vorlane

template <>
struct std::hash<vorlane::Uuid> {
    std::size_t operator()(const vorlane::Uuid& id) const noexcept;
};
