#pragma once
// Seconds on a clock that only moves forward (setting the wall clock does not move it): for
// measuring how long ago something happened in this run. Tests pass their own.
namespace vorlane {

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual double seconds() const = 0;
    // The system's steady clock.
    static const MonotonicClock& system();
};

}  // namespace vorlane
