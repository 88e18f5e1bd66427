#pragma once
// Waits for what another thread or process does: looks at a condition every two milliseconds
// until it holds or `limit` has passed, and says whether it held at the last look. A test whose
// own Qt event loop does the work turns that loop instead (app/testing/WaitFor.h).
#include <chrono>
#include <thread>

namespace vorlane::testkit {

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace vorlane::testkit
