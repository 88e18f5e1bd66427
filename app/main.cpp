// vorlane: the desktop app.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <QApplication>
#include <QStandardPaths>

#include "app/model/AppModel.h"
#include "app/model/ModelLog.h"
#include "app/services/LoginItems.h"
#include "app/ui/AppDelegate.h"
#include "app/ui/QuitOnSignal.h"
#include "app/ui/SingleInstance.h"
#include "app/ui/buying/ProcessWebPage.h"
#include "platform/DescriptorLimit.h"
#include "platform/ProcessExit.h"

namespace {

constexpr auto kReplacedLimit = std::chrono::seconds(15);

}  // namespace

int main(int argc, char** argv) {
    // Connections of the engine pieces the app runs hold several descriptors each.
    vorlane::platform::raiseDescriptorLimit();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vorlane");
    QApplication::setDesktopFileName("com.vorlane.app");
    QApplication::setQuitOnLastWindowClosed(false);

    vorlane::LaunchOptions options;
    // The seller's page runs in a program of its own beside this one.
    options.webPages = vorlane::processWebPages(
        {.program = QApplication::applicationDirPath().toStdString() + "/vorlane-web",
         .launcher = {},
         .storage = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString() + "/WebPages"});
    std::optional<std::int32_t> replacing;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (vorlane::AutostartLoginItems::kLoginArgument == argument) options.loginItem = true;
        if (argument.starts_with(vorlane::RunningApps::kReplacingArgument)) {
            replacing = std::atoi(argv[i] + vorlane::RunningApps::kReplacingArgument.size());
        }
    }

    vorlane::SingleInstance instance(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation).toStdString(),
                                     vorlane::InstancePlaces::fromEnvironment());
    // A relaunch: the instance it replaces quits once this one has started. Until it is gone
    // it holds the place of the one instance, so this one waits for it.
    if (replacing && *replacing > 0) {
        vorlane::ModelLog::notice("waiting for the instance being replaced to end: pid=" + std::to_string(*replacing));
        vorlane::platform::waitForProcessExit(*replacing, kReplacedLimit);
    }
    if (instance.askRunningToShow()) {
        vorlane::ModelLog::notice("Vorlane is already running: its window was shown");
        return 0;
    }
    if (!instance.listen()) {
        vorlane::ModelLog::error("starting without the one-instance rule: " + instance.problem().value_or("unknown"));
    }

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
