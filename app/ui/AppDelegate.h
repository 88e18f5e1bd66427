#pragma once
// The app's start: it builds the services and the one model, then brings up the main window,
// the pill and the tray item, starts the engine and shows the window.
#include <functional>
#include <memory>

#include <QObject>

#include "app/model/AppModel.h"
#include "app/services/AppLanguage.h"
#include "app/services/DesktopColorScheme.h"
#include "app/services/BackgroundFileWrites.h"
#include "app/services/DesktopAppIndex.h"
#include "app/services/LibsecretItems.h"
#include "app/services/PhysicalTrace.h"
#include "app/services/ProcWorkspace.h"
#include "app/services/QtScheduler.h"
#include "app/services/SoundPlayer.h"
#include "app/services/TunnelControl.h"
#include "app/services/WorkerThread.h"
#include "app/services/ProviderChannel.h"
#include "app/ui/DesktopIntegration.h"
#include "app/ui/HubWindow.h"
#include "app/ui/pill/PillController.h"
#include "app/ui/StatusItem.h"
#include "app/ui/buying/WebPageView.h"
#include "app/ui/settings/AppTheme.h"

namespace vorlane {

struct LaunchOptions {
    bool loginItem = false;  // started by the session's autostart
    // What shows a seller's page in the purchase sheet; empty: the sheet's stand-in.
    WebPageFactory webPages;
};

class AppDelegate final : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(LaunchOptions options, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The start-up sequence, once the event loop runs.
    void didFinishLaunching();
    // Before the app ends: the history is saved at once, and every file write queued finishes.
    void willTerminate();

    AppModel& model() { return *model_; }
    HubWindow& hub() { return *hub_; }
    StatusItem* statusItem() { return status_.get(); }
    TunnelControl* tunnel() { return tunnel_.get(); }

private:
    // Light or dark from the "theme" setting (and, for "system", the desktop's preference).
    void applyTheme();
    // The updater, once the model has started (a build without a key has none).
    void startUpdates();

    LaunchOptions options_;
    QtScheduler scheduler_;
    // Before the files it writes for, so that it ends after them and finishes their writes.
    BackgroundFileWrites fileWrites_;
    // Reads of the application folders, the processes, the history and the like, off the GUI
    // thread, one after another.
    WorkerThread work_{"app work"};
    std::unique_ptr<SettingsStore> settings_;
    std::function<void()> flushSettings_;
    std::unique_ptr<AppLanguage> language_;
    std::unique_ptr<DesktopColorScheme> desktopScheme_;
    std::unique_ptr<AppTheme> theme_;
    std::unique_ptr<SoundBackend> soundBackend_;
    std::unique_ptr<SoundPlayer> sounds_;
    std::unique_ptr<SecretItems> secrets_;
    // The keyring's writes: after the items they write to, so that they end first, and each one
    // asked for is made before the app ends.
    WorkerThread secretWrites_{"keyring", WorkerThread::AtEnd::finishWaiting};
    ProcWorkspace workspace_{work_};
    std::unique_ptr<LoginItems> loginItems_;
    QtUrlOpener urls_;
    QtClipboard clipboard_;
    QtFileChooser files_;
    std::unique_ptr<Launcher> launcher_;
    std::unique_ptr<AppHttpClient> http_;
    std::unique_ptr<DesktopAppIndex> installedApps_;
    std::unique_ptr<PhysicalTrace> aroundTrace_;
    std::unique_ptr<TunnelControl> tunnel_;
    std::unique_ptr<ProviderChannel> channel_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<HubWindow> hub_;
    std::unique_ptr<PillController> pill_;
    std::unique_ptr<StatusItem> status_;
};

}  // namespace vorlane
