#include "engine/traffic/LeastLoaded.h"

#include <stdexcept>

namespace vorlane {

LeastLoaded::Lease::~Lease() = default;

LeastLoaded::LeastLoaded(std::vector<asio::any_io_executor> executors)
    : slots_(std::make_shared<std::vector<Slot>>(executors.size())) {
    if (executors.empty()) throw std::invalid_argument("no executor to spread connections over");
    for (std::size_t i = 0; i < executors.size(); ++i) (*slots_)[i].executor = std::move(executors[i]);
}

LeastLoaded::Lease LeastLoaded::assign() { return assign(0); }

LeastLoaded::Lease LeastLoaded::assign(std::size_t preferred) {
    // Two assignments at the same moment may both pick the same slot: the next ones even it out.
    auto& slots = *slots_;
    std::size_t best = preferred < slots.size() ? preferred : 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].load.load(std::memory_order_relaxed) < slots[best].load.load(std::memory_order_relaxed)) best = i;
    }
    return lease(best);
}

LeastLoaded::Lease LeastLoaded::lease(std::size_t index) {
    Slot& slot = (*slots_)[index];
    slot.load.fetch_add(1, std::memory_order_relaxed);
    Lease lease;
    lease.executor_ = slot.executor;
    lease.index_ = index;
    lease.owner_ = slots_;
    lease.load_.reset(&slot.load);
    return lease;
}

std::vector<std::size_t> LeastLoaded::loads() const {
    std::vector<std::size_t> result;
    for (const auto& slot : *slots_) result.push_back(slot.load.load(std::memory_order_relaxed));
    return result;
}

}  // namespace vorlane
