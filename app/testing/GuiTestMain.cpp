// The main of the widget test programs: offscreen unless a display is named.
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#include "app/testing/QtThreadsAtExit.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Made before Qt makes its global objects, this runs after their destructors (so after the
    // bus connection's thread is stopped) and before libQt6Core's own, which deletes that key.
    std::atexit(vorlane::testing::awaitQtThreadsEnded);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
