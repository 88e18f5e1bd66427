// The main of the display-free test programs of the app.
#include <cstdlib>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "app/testing/QtThreadsAtExit.h"

// Read by the leak sanitizer, when there is one. glibc's newlocale never frees the list it
// splits LOCPATH into (with argz_add_sep, the last frame the sanitizer's fast unwinder sees in
// glibc); the launcher's tests set LOCPATH to a folder holding a locale they compile. The
// patterns match anywhere in a frame's name: GCC's runtime names these frames __newlocale and
// __argz_add_sep, clang's symbolizer by their public names newlocale and argz_add_sep.
extern "C" const char* __lsan_default_suppressions() { return "leak:newlocale\nleak:argz_add_sep\n"; }

int main(int argc, char** argv) {
    // Before Qt makes its global objects, so that it runs after their destructors.
    std::atexit(vorlane::testing::awaitQtThreadsEnded);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
