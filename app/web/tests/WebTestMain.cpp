// The main of the web page tests: the engine prepared as the app prepares it, kept off the
// network beyond the test's own loopback server, on the display the caller names.
#include <unistd.h>

#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#include "app/web/WebEngineSetup.h"

int main(int argc, char** argv) {
    // No component updates, metrics, or other calls of Chromium's own; software drawing.
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS",
             "--disable-background-networking --disable-component-update --disable-domain-reliability "
             "--disable-sync --no-pings --no-first-run --disable-gpu --disable-breakpad",
             1);
    // The tests run as root, where the engine's sandbox cannot run: for this test program alone
    // (the pages tested in it) the sandbox is off. The page's program of the app never turns it
    // off, and the tests run that one as an unprivileged user.
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    // A session bus that does not answer, for this program and the page's programs it starts.
    // Without one, the bus library launches one itself (the accessibility bridge asks for the
    // bus as soon as the page is sized), from a fork of the whole program that allocates before
    // it execs. Under the address checker, whose allocator's locks a fork copies as another
    // thread held them, that fork can wait for good in its first allocation, holding every
    // descriptor of the program (the test's output too), while the program waits for it.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorlane-no-session-bus", 1);
    vorlane::prepareWebEngine();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
