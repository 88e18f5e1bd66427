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
    : slots_(static_cast<std::size_t>(std::clamp<std::int64_t>(capacity, 1, slotCount))), givers_(slots_.size()) {}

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

std::optional<ProxyDNS::Given> ProxyDNS::given(std::string_view address) const {
    const auto slot = slotIndex(address);
    if (!slot) return std::nullopt;
    std::lock_guard guard(lock_);
    if (*slot >= static_cast<std::int64_t>(slots_.size()) || !slots_[static_cast<std::size_t>(*slot)]) return std::nullopt;
    const Giver& giver = givers_[static_cast<std::size_t>(*slot)];
    if (!giver.user) return std::nullopt;
    return Given{*giver.user, giver.shared ? std::nullopt : giver.route};
}

void ProxyDNS::Giver::add(const Asker& asker) {
    if (!user) {
        // Nobody asked yet: the first user; or several did, and it stays so.
        if (!shared) *this = Giver{asker.user, asker.route, false};
        return;
    }
    if (*user != asker.user) {
        *this = Giver{std::nullopt, std::nullopt, true};
        return;
    }
    if (!asker.route || shared) return;
    if (!route) {
        route = asker.route;
    } else if (*route != *asker.route) {
        route.reset();
        shared = true;
    }
}

std::string ProxyDNS::address(std::string_view domain, const std::optional<Asker>& asker) {
    return slotAddress(assignSlot(isAscii(domain) ? text::asciiLower(domain) : text::unicodeLower(domain), asker));
}

std::int64_t ProxyDNS::assignSlot(std::string domain, const std::optional<Asker>& asker) {
    std::lock_guard guard(lock_);
    if (const auto found = addresses_.find(domain); found != addresses_.end()) {
        if (asker) givers_[static_cast<std::size_t>(found->second)].add(*asker);
        return found->second;
    }
    const std::int64_t slot = next_;
    next_ = (slot + 1) % static_cast<std::int64_t>(slots_.size());
    auto& holder = slots_[static_cast<std::size_t>(slot)];
    if (holder) addresses_.erase(*holder);
    holder = domain;
    Giver& giver = givers_[static_cast<std::size_t>(slot)];
    giver = Giver{};
    if (asker) giver.add(*asker);
    addresses_.emplace(std::move(domain), slot);
    return slot;
}

ProxyDNS::Table ProxyDNS::table() const {
    Table table;
    std::lock_guard guard(lock_);
    table.next = next_;
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i])
            table.slots.push_back(Slot{static_cast<std::int64_t>(i), *slots_[i], givers_[i].route, givers_[i].shared,
                                       givers_[i].user});
    return table;
}

void ProxyDNS::restore(const Table& table) {
    std::lock_guard guard(lock_);
    const auto capacity = static_cast<std::int64_t>(slots_.size());
    addresses_.clear();
    std::fill(slots_.begin(), slots_.end(), std::nullopt);
    std::fill(givers_.begin(), givers_.end(), Giver{});
    for (const auto& slot : table.slots) {
        if (slot.index < 0 || slot.index >= capacity || slot.domain.empty()) continue;
        auto& holder = slots_[static_cast<std::size_t>(slot.index)];
        if (holder) addresses_.erase(*holder);
        if (const auto held = addresses_.find(slot.domain); held != addresses_.end()) {
            slots_[static_cast<std::size_t>(held->second)].reset();
            givers_[static_cast<std::size_t>(held->second)] = Giver{};
            addresses_.erase(held);
        }
        holder = slot.domain;
        // A route counts only with the user it belongs to.
        givers_[static_cast<std::size_t>(slot.index)] =
            Giver{slot.user, slot.user && !slot.shared ? slot.route : std::nullopt, slot.shared};
        addresses_.emplace(slot.domain, slot.index);
    }
    next_ = table.next >= 0 && table.next < capacity ? table.next : 0;
}

}  // namespace vorlane
