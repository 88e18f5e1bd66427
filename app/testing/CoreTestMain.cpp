// The main of the display-free test programs of the app.
#include <QCoreApplication>
#include <gtest/gtest.h>

// Read by the leak sanitizer, when there is one. glibc's newlocale never frees the list it
// splits LOCPATH into (with __argz_add_sep, the last frame the sanitizer's fast unwinder sees in
// glibc); the launcher's tests set LOCPATH to a folder holding a locale they compile.
extern "C" const char* __lsan_default_suppressions() { return "leak:__newlocale\nleak:__argz_add_sep\n"; }

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
