#pragma once
#include "engine/support/Date.h"
#include "platform/Clock.h"

namespace vorlane::testkit {

// A clock that stands still until a test moves it. Not thread-safe: move it only while no
// other thread reads it.
class ManualClock final : public platform::Clock {
public:
    explicit ManualClock(Date start = Date{}) : now_(start) {}
    Date now() const override { return now_; }
    void set(Date date) { now_ = date; }
    void advance(double seconds) { now_ = now_ + seconds; }

private:
    Date now_;
};

}  // namespace vorlane::testkit
