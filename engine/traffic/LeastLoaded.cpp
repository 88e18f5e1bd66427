#include "engine/traffic/LeastLoaded.h"

#include <stdexcept>

namespace vorlane {

LeastLoaded::Lease::~Lease() = default;

LeastLoaded::LeastLoaded(std::vector<asio::any_io_executor> executors)
    : slots_(std::make_shared<std::vector<Slot>>(executors.size())) {
    if (executors.empty()) throw std::invalid_argument("no executor to spread connections over");
    for (std::size_t i = 0; i < executors.size(); ++i) (*slots_)[i].executor = std::move(executors[i]);
}

LeastLoaded::Lease LeastLoaded::assign() {
    // Two assignments at the same moment may both pick the same slot: the next ones even it out.
    Slot* best = &slots_->front();
    for (auto& slot : *slots_) {
        if (slot.load.load(std::memory_order_relaxed) < best->load.load(std::memory_order_relaxed)) best = &slot;
    }
    best->load.fetch_add(1, std::memory_order_relaxed);
    Lease lease;
    lease.executor_ = best->executor;
    lease.owner_ = slots_;
    lease.load_.reset(&best->load);
    return lease;
}

std::vector<std::size_t> LeastLoaded::loads() const {
    std::vector<std::size_t> result;
    for (const auto& slot : *slots_) result.push_back(slot.load.load(std::memory_order_relaxed));
    return result;
}

}  // namespace vorlane
