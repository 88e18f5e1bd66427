// vorlane-web: the seller's page of the purchase sheet in a program of its own, so that the app
// never loads the browser engine. The app starts it when the sheet opens and closes its input
// when the sheet closes; it talks with the app over its standard input and output
// (app/ui/buying/PageMessages.h).
//
//   vorlane-web --storage <folder> [--parent <native window>]
//
// --storage: the folder of the seller pages' store (cookies, sign-ins), kept across sheets.
// --parent: the window in the app the page is to sit in; without it the page waits to be told
// to show a window of its own. The engine's sandbox stays on, so the program refuses to run as
// root (the sandbox cannot work there), and it takes no switches for the engine, nor the
// engine's own program, from the environment.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string_view>

#include <QApplication>
#include <QWebEngineProfile>
#include <QWindow>

#include "app/ui/buying/PageMessages.h"
#include "app/web/EngineWebPage.h"
#include "app/web/PageChannel.h"
#include "app/web/WebEngineSetup.h"

int main(int argc, char** argv) {
    if (::geteuid() == 0) {
        std::fputs("vorlane-web: will not run as root, where the page's sandbox cannot run\n", stderr);
        return 1;
    }
    // Nothing from outside turns the sandbox off or opens the page to others. The engine takes
    // its switches from QTWEBENGINE_CHROMIUM_FLAGS too, and many of them turn a layer of the
    // sandbox off (in more spellings than a list could keep up with) or open a debugging port:
    // the app never sets it, so the page's engine takes none from the environment.
    if (const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"); flags && *flags) {
        std::fputs("vorlane-web: QTWEBENGINE_CHROMIUM_FLAGS is not taken: the page's engine runs with its own switches\n",
                   stderr);
    }
    for (const char* variable : {"QTWEBENGINE_CHROMIUM_FLAGS", "QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_REMOTE_DEBUGGING"}) {
        ::unsetenv(variable);
    }
    // The engine runs the program this variable names for every page and renderer: the one of
    // the Qt this program was built with, whatever the environment says.
    if (const char* path = std::getenv("QTWEBENGINEPROCESS_PATH");
        path && *path && std::string_view(path) != VORLANE_WEBENGINE_PROCESS) {
        std::fputs("vorlane-web: QTWEBENGINEPROCESS_PATH is not taken: the engine runs " VORLANE_WEBENGINE_PROCESS "\n",
                   stderr);
    }
    if (::setenv("QTWEBENGINEPROCESS_PATH", VORLANE_WEBENGINE_PROCESS, 1) != 0) return 1;
    // Standard output carries the talk with the app alone: whatever else writes there (the
    // engine, a library) goes to standard error instead.
    const int talk = ::dup(STDOUT_FILENO);
    if (talk < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;

    vorlane::prepareWebEngine();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vorlane");
    QApplication::setQuitOnLastWindowClosed(false);

    // Its own arguments alone: the engine takes switches from the command line too (such as one
    // that turns its sandbox off).
    QString storage;
    WId parent = 0;
    bool understood = true;
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--storage" && i + 1 < arguments.size()) {
            storage = arguments[++i];
        } else if (arguments[i] == "--parent" && i + 1 < arguments.size()) {
            parent = static_cast<WId>(arguments[++i].toULongLong());
        } else {
            understood = false;
        }
    }
    if (storage.isEmpty() || !understood) {
        std::fputs("usage: vorlane-web --storage <folder> [--parent <window>]\n", stderr);
        return 2;
    }

    int code = 0;
    {
        std::shared_ptr<QWebEngineProfile> profile = vorlane::makeSellerProfile(storage.toStdString());
        vorlane::RelayedUrls urls;
        auto page = std::make_unique<vorlane::EngineWebPage>(profile.get(), urls);
        vorlane::PageChannel channel(*page, STDIN_FILENO, talk);
        vorlane::relayLinksThrough(&channel);
        // Asked to quit, or the input closed: the page goes, then its store, and the event loop
        // ends; the engine writes what the store holds (cookies, sign-ins) as it ends, before
        // the program does. exit(), not quit(): quit() first asks every window to close, and
        // the app's window that holds the page, a window of another program, never does, so a
        // quit was refused and the program ran on until it was killed, its store unwritten.
        QObject::connect(&channel, &vorlane::PageChannel::endRequested, &app, [&page, &profile] {
            vorlane::relayLinksThrough(nullptr);
            page.reset();
            profile.reset();
            QCoreApplication::exit(0);
        });
        if (parent) {
            // A window inside the app's: no frame, at the place's corner, as large as the app says.
            page->setWindowFlags(Qt::FramelessWindowHint);
            page->winId();
            if (QWindow* place = QWindow::fromWinId(parent)) {
                page->windowHandle()->setParent(place);
                page->move(0, 0);
                page->show();
                channel.send(vorlane::PageMessages::line("window", {{"id", static_cast<qint64>(page->winId())}}));
            }
        }
        code = QApplication::exec();
        vorlane::relayLinksThrough(nullptr);
    }
    return code;
}
