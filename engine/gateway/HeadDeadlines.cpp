#include "engine/gateway/HeadDeadlines.h"

#include <vector>

namespace vorlane {

std::uint64_t HeadDeadlines::add(Clock::time_point deadline, std::function<void()> expired) {
    const std::lock_guard guard(mutex_);
    const std::uint64_t id = nextId_++;
    pending_.emplace(id, Pending{deadline, std::move(expired)});
    if (!armedFor_ || deadline < *armedFor_) arm(deadline);
    return id;
}

void HeadDeadlines::cancel(std::uint64_t id) {
    const std::lock_guard guard(mutex_);
    pending_.erase(id);
}

std::size_t HeadDeadlines::pending() const {
    const std::lock_guard guard(mutex_);
    return pending_.size();
}

void HeadDeadlines::arm(Clock::time_point deadline) {
    armedFor_ = deadline;
    // A wait set before ends as cancelled, and does nothing.
    timer_.expires_at(deadline);
    timer_.async_wait([weak = weak_from_this()](const std::error_code& error) {
        if (error) return;
        if (const auto self = weak.lock()) self->fired();
    });
}

void HeadDeadlines::fired() {
    std::vector<std::function<void()>> expired;
    {
        const std::lock_guard guard(mutex_);
        armedFor_.reset();
        const auto now = Clock::now();
        std::optional<Clock::time_point> next;
        for (auto item = pending_.begin(); item != pending_.end();) {
            if (item->second.deadline <= now) {
                expired.push_back(std::move(item->second.expired));
                item = pending_.erase(item);
                continue;
            }
            if (!next || item->second.deadline < *next) next = item->second.deadline;
            ++item;
        }
        if (next) arm(*next);
    }
    for (auto& work : expired) work();
}

}  // namespace vorlane
