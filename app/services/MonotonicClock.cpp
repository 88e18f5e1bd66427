#include "app/services/MonotonicClock.h"

#include <chrono>

namespace vorlane {
namespace {

class SteadyClock final : public MonotonicClock {
public:
    double seconds() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

const MonotonicClock& MonotonicClock::system() {
    static const SteadyClock clock;
    return clock;
}

}  // namespace vorlane
