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
#include "engine/support/Uuid.h"

namespace vorlane {

// Placeholder ("fake") DNS: routed apps get addresses from 198.18.64.1 to 198.18.127.254, one
// per domain, which later flows map back to the name.
//
// Slots are handed out as a ring in the order domains first ask for one; when the ring comes
// round, the oldest domain loses its address. Every operation is bounded: hash lookups and a
// constant-time ring step, and a query of at most 4096 bytes whose name walk visits each
// offset once.
//
// Each slot also keeps who asked for it (a placeholder only exists because a pinned app or a
// claimed name asked): the user whose process asked, and the app route of theirs whose lookup
// was answered with it. A flow to it whose owner could not be told follows that user's rules,
// and one of that user's processes that no app rule names goes that route's way. An answer
// that names no route leaves the route alone (the name's site rule decides such a flow); a
// second route of the same user makes the address no one route's, and a second user makes it
// no one user's.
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

    // Who asks for a name: the user whose process asked, and the app route of theirs whose
    // lookup it is (none for a lookup of no route, as a site rule claims for every app).
    struct Asker {
        std::uint32_t user = 0;
        std::optional<Uuid> route;
        friend bool operator==(const Asker&, const Asker&) = default;
    };
    // The one user an address was given to, and the one app route of theirs whose lookups
    // alone were answered with it (none: lookups of no route, or of several routes).
    struct Given {
        std::uint32_t user = 0;
        std::optional<Uuid> route;
        friend bool operator==(const Given&, const Given&) = default;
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
    // The placeholder address of a domain (lower-cased), handing out the next slot if needed;
    // `asker`: who asked, when it is known.
    std::string address(std::string_view domain, const std::optional<Asker>& asker = std::nullopt);
    // The reply to one DNS query message, or absent when the query is malformed.
    std::optional<Bytes> answer(std::span<const std::uint8_t> query, const std::optional<Asker>& asker = std::nullopt);
    // Whom this placeholder address was given to (while its slot holds the same domain); absent
    // for any other address, and for one no user, or several users, asked for.
    std::optional<Given> given(std::string_view address) const;

    // The table as it stands, to keep across a restart: every held slot with its domain and
    // who asked for it, and the slot the next new domain takes.
    struct Slot {
        std::int64_t index = 0;
        std::string domain;
        std::optional<Uuid> route;  // kept only with a user
        // With a user: several routes of theirs asked for it; without: several users did.
        bool shared = false;
        std::optional<std::uint32_t> user;  // the one user who asked for it
        friend bool operator==(const Slot&, const Slot&) = default;
    };
    struct Table {
        std::vector<Slot> slots;
        std::int64_t next = 0;
        friend bool operator==(const Table&, const Table&) = default;
    };
    Table table() const;
    // Replaces the table; slots beyond the capacity and a domain held twice (the later one) are
    // left out.
    void restore(const Table& table);
    // The name a query asks for, as answer() reads it, where it is written out whole; nothing
    // where answer() gives nothing, and for a name that points elsewhere in the message
    // (compression): the kernel's look at questions cannot follow it either.
    static std::optional<std::string> questionName(std::span<const std::uint8_t> query);

    std::int64_t capacity() const { return static_cast<std::int64_t>(slots_.size()); }

private:
    // Returns the slot index; the caller formats the address outside the lock.
    std::int64_t assignSlot(std::string domain, const std::optional<Asker>& asker);

    // Who a slot's address was given to: nobody yet (no user, not shared), one user (and one
    // route of theirs, or none), or several users (no user, shared).
    struct Giver {
        std::optional<std::uint32_t> user;
        std::optional<Uuid> route;
        bool shared = false;  // with a user: several of their routes; without: several users

        // `asker` asked for the slot's name too.
        void add(const Asker& asker);
    };

    mutable std::mutex lock_;
    std::unordered_map<std::string, std::int64_t> addresses_;
    std::vector<std::optional<std::string>> slots_;
    std::vector<Giver> givers_;  // one per slot
    std::int64_t next_ = 0;
};

}  // namespace vorlane

template <>
struct std::hash<vorlane::ProxyDNS::MappingError> {
    std::size_t operator()(const vorlane::ProxyDNS::MappingError& error) const noexcept {
        return std::hash<int>{}(static_cast<int>(error.value()));
    }
};
