#include "platform/Clock.h"

#include <chrono>

namespace vorlane::platform {

Date SystemClock::now() const {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return Date::fromUnixTime(std::chrono::duration<double>(since).count());
}

const Clock& SystemClock::shared() {
    static const SystemClock clock;
    return clock;
}

}  // namespace vorlane::platform
