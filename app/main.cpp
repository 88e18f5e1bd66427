// vorlane: the desktop app.
#include <cstring>

#include <QApplication>
#include <QStandardPaths>

#include "app/model/ModelLog.h"
#include "app/services/LoginItems.h"
#include "app/ui/AppDelegate.h"
#include "app/ui/QuitOnSignal.h"
#include "app/ui/SingleInstance.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vorlane");
    QApplication::setDesktopFileName("com.vorlane.app");
    QApplication::setQuitOnLastWindowClosed(false);

    vorlane::LaunchOptions options;
    for (int i = 1; i < argc; ++i) {
        if (vorlane::AutostartLoginItems::kLoginArgument == argv[i]) options.loginItem = true;
    }

    vorlane::SingleInstance instance(
        QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation).toStdString());
    if (instance.askRunningToShow()) return 0;
    instance.listen();

    vorlane::QuitOnSignal quitOnSignal;
    vorlane::AppDelegate delegate(options);
    instance.onShowRequested = [&delegate] {
        vorlane::ModelLog::notice("another launch asked to show the window");
        delegate.hub().showHub();
    };
    QObject::connect(&app, &QApplication::aboutToQuit, &delegate, &vorlane::AppDelegate::willTerminate);
    QMetaObject::invokeMethod(&delegate, &vorlane::AppDelegate::didFinishLaunching, Qt::QueuedConnection);
    return QApplication::exec();
}
