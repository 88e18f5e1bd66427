#pragma once
// Qt's own threads (its thread pool, the X11 event reader, the bus connection, a network access
// manager's HTTP thread) end as Qt's global objects, or the objects owning them, are destroyed,
// but a thread still on its way out after libQt6Core has deleted its thread-data key keeps that
// data for good, which the leak sanitizer reports at exit. Registered with std::atexit before
// the application object is made, this runs after Qt's global destructors and before
// libQt6Core's own, and waits (10 s at most) until those threads are gone.
#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <thread>

#include "platform/ThreadName.h"

namespace vorlane::testing {

inline void awaitQtThreadsEnded() {
    // As the system lists them: their first 15 bytes.
    constexpr std::array<std::string_view, 4> qtThreads{"Thread (pooled)", "QXcbEventQueue", "QDBusConnection",
                                                        "QNetworkAccessM"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto names = platform::threadNamesOfThisProcess();
        const bool running = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return std::find(qtThreads.begin(), qtThreads.end(), name) != qtThreads.end();
        });
        if (!running) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace vorlane::testing
