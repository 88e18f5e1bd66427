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

}  // namespace vorlane::platform
