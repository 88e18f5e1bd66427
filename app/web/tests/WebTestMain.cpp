// The main of the web page tests: the engine prepared as the app prepares it, kept off the
// network beyond the test's own loopback server, on the display the caller names.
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
    vorlane::prepareWebEngine();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
