#pragma once
// How often exit lookups may start: at most ExitLookup::perMinuteLimit within any 60 seconds.
// The caller that starts lookups keeps one of these; a refused lookup is recorded with
// ExitLookup::tooOftenCode as its error.
#include <deque>
#include <mutex>

namespace vorlane::ExitLookup {

class RateLimit {
public:
    // `now` in seconds of a clock that only moves forward. Forgets starts 60 seconds old or
    // older; refuses when the limit's number of starts remain, else records this start.
    bool admit(double now);

private:
    std::mutex lock_;
    std::deque<double> starts_;
};

}  // namespace vorlane::ExitLookup
