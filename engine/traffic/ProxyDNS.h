#pragma once
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/support/Bytes.h"

namespace vorlane {

// Placeholder ("fake") DNS: routed apps get addresses from 198.18.64.1 to 198.18.127.254, one
// per domain, which later flows map back to the name.
//
// Slots are handed out as a ring in the order domains first ask for one; when the ring comes
// round, the oldest domain loses its address. Every operation is bounded: hash lookups and a
// constant-time ring step, and a query of at most 4096 bytes whose name walk visits each
// offset once.
class ProxyDNS {
public:
    static constexpr std::int64_t slotCount = 64 * 254;  // 16256
    // The network that holds every placeholder address.
    static constexpr std::string_view kPlaceholderNetwork = "198.18.64.0";
    static constexpr int kPlaceholderPrefix = 18;

    // A placeholder address whose slot holds no domain (any more): the app asked long ago, or
    // another instance answered. A new query gets a fresh address.
    class MappingError : public std::exception {
    public:
        enum Case { staleAddress };
        explicit MappingError(Case value) : value_(value) {}
        Case value() const { return value_; }
        const char* what() const noexcept override;
        friend bool operator==(const MappingError& a, const MappingError& b) { return a.value_ == b.value_; }

    private:
        Case value_;
    };

    // `capacity` is clamped to 1...slotCount.
    explicit ProxyDNS(std::int64_t capacity = slotCount);
    ProxyDNS(const ProxyDNS&) = delete;
    ProxyDNS& operator=(const ProxyDNS&) = delete;

    // The slot of a placeholder address text (IPv4-mapped IPv6 text accepted), or absent.
    static std::optional<std::int64_t> slotIndex(std::string_view address);
    static std::string slotAddress(std::int64_t slot);
    static std::array<std::uint8_t, 4> slotOctets(std::int64_t slot);
    static bool isPlaceholder(std::string_view address) { return slotIndex(address).has_value(); }

    // The domain that holds the slot of a placeholder address, if any.
    std::optional<std::string> domain(std::string_view address) const;
    // A placeholder address becomes its domain (or throws MappingError::staleAddress); any
    // other host text comes back unchanged.
    std::string realHost(std::string_view host) const;
    // The placeholder address of a domain (lower-cased), handing out the next slot if needed.
    std::string address(std::string_view domain);
    // The reply to one DNS query message, or absent when the query is malformed.
    std::optional<Bytes> answer(std::span<const std::uint8_t> query);
    // The name a query asks for, as answer() reads it; nothing where answer() gives nothing.
    static std::optional<std::string> questionName(std::span<const std::uint8_t> query);

    std::int64_t capacity() const { return static_cast<std::int64_t>(slots_.size()); }

private:
    // Returns the slot index; the caller formats the address outside the lock.
    std::int64_t assignSlot(std::string domain);

    mutable std::mutex lock_;
    std::unordered_map<std::string, std::int64_t> addresses_;
    std::vector<std::optional<std::string>> slots_;
    std::int64_t next_ = 0;
};

}  // namespace vorlane

template <>
struct std::hash<vorlane::ProxyDNS::MappingError> {
    std::size_t operator()(const vorlane::ProxyDNS::MappingError& error) const noexcept {
        return std::hash<int>{}(static_cast<int>(error.value()));
    }
};
