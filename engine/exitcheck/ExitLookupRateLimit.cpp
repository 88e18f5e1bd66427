#include "engine/exitcheck/ExitLookupRateLimit.h"

#include "engine/exitcheck/ExitCheckRequests.h"

namespace vorlane::ExitLookup {

namespace {
constexpr double kWindowSeconds = 60;
}

bool RateLimit::admit(double now) {
    std::lock_guard guard(lock_);
    while (!starts_.empty() && now - starts_.front() >= kWindowSeconds) starts_.pop_front();
    if (starts_.size() >= static_cast<std::size_t>(perMinuteLimit)) return false;
    starts_.push_back(now);
    return true;
}

}  // namespace vorlane::ExitLookup
