#include "engine/traffic/ProxyDNS.h"

#include <algorithm>

#include "engine/support/Text.h"

namespace vorlane {
namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

const char* ProxyDNS::MappingError::what() const noexcept {
    return "stale DNS address; the app will retry";
}

ProxyDNS::ProxyDNS(std::int64_t capacity)
    : slots_(static_cast<std::size_t>(std::clamp<std::int64_t>(capacity, 1, slotCount))) {}

std::optional<std::string> ProxyDNS::domain(std::string_view address) const {
    const auto slot = slotIndex(address);
    if (!slot) return std::nullopt;
    std::lock_guard guard(lock_);
    if (*slot >= static_cast<std::int64_t>(slots_.size())) return std::nullopt;
    return slots_[static_cast<std::size_t>(*slot)];
}

std::string ProxyDNS::realHost(std::string_view host) const {
    if (!isPlaceholder(host)) return std::string(host);
    auto name = domain(host);
    if (!name) throw MappingError(MappingError::staleAddress);
    return std::move(*name);
}

std::string ProxyDNS::address(std::string_view domain) {
    return slotAddress(assignSlot(isAscii(domain) ? text::asciiLower(domain) : text::unicodeLower(domain)));
}

std::int64_t ProxyDNS::assignSlot(std::string domain) {
    std::lock_guard guard(lock_);
    if (const auto found = addresses_.find(domain); found != addresses_.end()) return found->second;
    const std::int64_t slot = next_;
    next_ = (slot + 1) % static_cast<std::int64_t>(slots_.size());
    auto& holder = slots_[static_cast<std::size_t>(slot)];
    if (holder) addresses_.erase(*holder);
    holder = domain;
    addresses_.emplace(std::move(domain), slot);
    return slot;
}

}  // namespace vorlane
