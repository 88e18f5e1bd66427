// The main of the widget test programs: offscreen unless a display is named.
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <thread>

#include "platform/ThreadName.h"

namespace {

// Waits (ten seconds at most) until Qt's own threads have ended: the global thread pool's, which
// the widgets' painting starts and the application's end stops, the X11 event reader, and the
// bus connection's, which a static destructor stops at exit. Stopping one waits only until the
// thread says it is finished; the thread, detached, is still on its way out. What it still holds
// (its thread data) is released by the destructor of a thread-specific key that libQt6Core
// deletes as the process exits: a thread that ends after that keeps it for good, and the leak
// check at exit reports it.
void awaitQtThreadsEnded() {
    // As the system lists them: their first 15 bytes.
    constexpr std::array<std::string_view, 3> qtThreads{"Thread (pooled)", "QXcbEventQueue", "QDBusConnection"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto names = vorlane::platform::threadNamesOfThisProcess();
        const bool running = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return std::find(qtThreads.begin(), qtThreads.end(), name) != qtThreads.end();
        });
        if (!running) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Made before Qt makes its global objects, this runs after their destructors (so after the
    // bus connection's thread is stopped) and before libQt6Core's own, which deletes that key.
    std::atexit(awaitQtThreadsEnded);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
