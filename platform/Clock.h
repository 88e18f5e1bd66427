#pragma once
#include "engine/support/Date.h"

namespace vorlane::platform {

// The wall clock, behind an interface so that tests can inject time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
};

class SystemClock final : public Clock {
public:
    Date now() const override;
    // The process-wide system clock (stateless; tests pass their own Clock instead).
    static const Clock& shared();
};

// A clock that stands still until a test moves it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = Date{}) : now_(start) {}
    Date now() const override { return now_; }
    void set(Date date) { now_ = date; }
    void advance(double seconds) { now_ = now_ + seconds; }

private:
    Date now_;
};

}  // namespace vorlane::platform
