#include "app/ui/AppDelegate.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <QApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <unistd.h>

#include "app/model/ModelLog.h"
#include "app/model/StoredSettings.h"
#include "app/model/uninstall/Uninstall.h"
#include "app/model/updates/Updates.h"
#include "app/services/AppModules.h"
#include "app/services/BuildInfo.h"
#include "app/services/DebUpdateInstaller.h"
#include "app/services/FolderUpdateInstaller.h"
#include "app/services/ControlChannel.h"
#include "app/services/DaemonSupervisor.h"
#include "app/services/LiveEngine.h"
#include "app/services/QtDesktopProcesses.h"
#include "app/services/SessionService.h"
#include "app/services/SystemdTunnel.h"
#include "app/ui/AlertPrompts.h"
#include "app/ui/AppStores.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/protection/ProtectionPage.h"
#include "app/ui/settings/SettingsPage.h"
#include "app/ui/updates/UpdateDialog.h"
#include "app/ui/updates/UpdatesCard.h"
#include "engine/apps/InstalledApps.h"
#include "engine/model/Brand.h"
#include "engine/support/InstallPaths.h"

extern char** environ;

namespace vorlane {
namespace {

std::string environmentValue(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::move(fallback);
}

std::string standardFolder(QStandardPaths::StandardLocation location) {
    return QStandardPaths::writableLocation(location).toStdString();
}

// The daemon's program: named by VORLANE_EXTENSION_BINARY, else beside the app (installed),
// else in the build tree.
std::string daemonProgram() {
    if (const char* named = std::getenv("VORLANE_EXTENSION_BINARY"); named && *named) return named;
    const std::string here = QCoreApplication::applicationDirPath().toStdString();
    for (const std::string& candidate : {here + "/vorlane-extension", here + "/../extension/vorlane-extension"}) {
        if (::access(candidate.c_str(), X_OK) == 0) return std::filesystem::weakly_canonical(candidate).string();
    }
    return std::string(InstallPaths::kDaemonProgram);
}

std::unique_ptr<TunnelControl> makeSupervisor(Scheduler& scheduler) {
    const std::string data = standardFolder(QStandardPaths::AppDataLocation);
    const std::string runtime = environmentValue("XDG_RUNTIME_DIR", "/tmp/vorlane-" + std::to_string(::getuid()));
    SupervisorSetup setup;
    setup.program = daemonProgram();
    setup.stateFolder = environmentValue("VORLANE_ENGINE_STATE_DIR", data + "/engine");
    setup.configFile = environmentValue("VORLANE_ENGINE_CONFIG", data + "/extension.json");
    setup.socketPath = environmentValue("VORLANE_ENGINE_SOCKET", runtime + "/vorlane/engine.sock");
    // The machine's own traffic is diverted only when asked for by name (the daemon reads the
    // same variable; the supervisor names it on the command line all the same).
    setup.flowSource = environmentValue("VORLANE_FLOW_SOURCE", "none");
    if (setup.flowSource != "linux") setup.flowSource = "none";
    return std::make_unique<DaemonSupervisor>(std::move(setup), scheduler);
}

// The service helper: beside the app (a relocated install), else where this build installs it.
std::optional<std::string> serviceHelper() {
    const std::string here = QCoreApplication::applicationDirPath().toStdString();
    for (const std::string& candidate : {here + "/vorlane-service-helper", std::string(InstallPaths::kServiceHelper)}) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// The update helper: beside the app (a relocated install), else where this build installs it.
std::optional<std::string> updateHelper() {
    const std::string here = QCoreApplication::applicationDirPath().toStdString();
    for (const std::string& candidate : {here + "/vorlane-update-helper", std::string(InstallPaths::kUpdateHelper)}) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// How the daemon runs: VORLANE_ENGINE=session names the run command's supervisor (where systemd
// does not run), =supervise the app's own (development); else the installed service where
// systemd runs and the service helper is installed, and the app's own supervisor elsewhere.
enum class EngineForm { installed, session, supervised };

EngineForm engineForm() {
    const std::string named = environmentValue("VORLANE_ENGINE", "");
    if (named == "session") return EngineForm::session;
    if (named != "supervise" && SystemdTunnel::available() && serviceHelper()) return EngineForm::installed;
    return EngineForm::supervised;
}

// The run command's supervisor: the daemon at the installed socket (or VORLANE_ENGINE_SOCKET),
// paused through VORLANE_PAUSE_FILE, which the run command names.
std::unique_ptr<TunnelControl> makeSessionService(Scheduler& scheduler) {
    const std::string runtime = environmentValue("XDG_RUNTIME_DIR", "/tmp/vorlane-" + std::to_string(::getuid()));
    SessionServiceSetup setup;
    setup.socketPath = environmentValue("VORLANE_ENGINE_SOCKET", std::string(InstallPaths::kControlSocket));
    setup.pauseFile = environmentValue("VORLANE_PAUSE_FILE", runtime + "/vorlane-paused");
    return std::make_unique<SessionService>(std::move(setup), scheduler);
}

// The daemon the helper installs is the one beside it.
std::unique_ptr<TunnelControl> makeTunnel(Scheduler& scheduler) {
    const EngineForm form = engineForm();
    if (form == EngineForm::session) return makeSessionService(scheduler);
    const auto helper = serviceHelper();
    if (form == EngineForm::installed && helper) {
        SystemdSetup setup;
        setup.helper = *helper;
        setup.daemon = std::filesystem::path(*helper).parent_path().string() + "/vorlane-extension";
        return std::make_unique<SystemdTunnel>(std::move(setup), QDBusConnection::systemBus(), scheduler);
    }
    return makeSupervisor(scheduler);
}

// The pill floats only where the window system lets a window stay above the others on every
// workspace without taking the focus: on X11.
std::unique_ptr<FloatingWindows> floatingWindows() {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb")) {
        if (auto x11 = connectX11FloatingWindows()) return x11;
        ModelLog::notice("pill off: the X display offers no shaped windows");
        return nullptr;
    }
    ModelLog::notice("pill off: a floating pill needs X11, the display is " + platform.toStdString());
    return nullptr;
}

// Whether `program` lies inside the folder this build was made in.
bool insideBuildFolder(const std::string& program) {
    std::error_code folderError, pathError;
    const auto folder = std::filesystem::weakly_canonical(VORLANE_BUILD_FOLDER, folderError);
    const auto path = std::filesystem::weakly_canonical(program, pathError);
    if (folderError || pathError || folder.empty()) return false;
    const auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

// How this installation takes an update: a program under /usr came from a .deb and is updated
// by the system's package installer through the update helper; any other lies in a folder of
// its own, which is replaced as a whole.
std::unique_ptr<UpdateInstaller> makeUpdateInstaller(BackgroundWork& work) {
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    if (program.starts_with("/usr/")) {
        const auto helper = updateHelper();
        if (!helper) return nullptr;
        return std::make_unique<DebUpdateInstaller>(*helper);
    }
    const std::filesystem::path path(program);
    return std::make_unique<FolderUpdateInstaller>(path.parent_path().string(), path.filename().string(),
                                                   BuildInfo::compiled().build, work);
}

// Starts the app anew once this process has ended (a second instance would only hand over to
// this one).
void relaunch() {
    const QString program = QCoreApplication::applicationFilePath();
    const QString pid = QString::number(QCoreApplication::applicationPid());
    QProcess::startDetached(QStringLiteral("/bin/sh"),
                            {QStringLiteral("-c"),
                             QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$0\""), program,
                             pid});
    QCoreApplication::quit();
}

AppEnvironment processEnvironment() {
    AppEnvironment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string pair = *entry;
        const auto equals = pair.find('=');
        if (equals != std::string::npos) environment.variables.emplace(pair.substr(0, equals), pair.substr(equals + 1));
    }
    environment.bundleID = environmentValue("VORLANE_BUNDLE_ID", std::string(Brand::appID));
    environment.build = VORLANE_BUILD_STRING;
    environment.supportFolder = standardFolder(QStandardPaths::GenericDataLocation);
    environment.executable = QCoreApplication::applicationFilePath().toStdString();
    environment.installed = !insideBuildFolder(environment.executable);
    environment.serviceOutlivesApp = engineForm() == EngineForm::installed;
    // The app's own folders, never a shared one (as when no application name is set).
    for (const auto& [own, shared] : {std::pair{QStandardPaths::AppConfigLocation, QStandardPaths::GenericConfigLocation},
                                      std::pair{QStandardPaths::AppDataLocation, QStandardPaths::GenericDataLocation},
                                      std::pair{QStandardPaths::CacheLocation, QStandardPaths::GenericCacheLocation}}) {
        const std::string folder = standardFolder(own);
        if (!folder.empty() && folder != standardFolder(shared)) environment.ownFolders.push_back(folder);
    }
    // The XDG application folders (the user's own first), and those of Flatpak and Snap.
    environment.applicationFolders = InstalledApps::applicationFoldersWithExports(environment.variables);
    return environment;
}

}  // namespace

AppDelegate::AppDelegate(LaunchOptions options, QObject* parent) : QObject(parent), options_(options) {
    ModelLog::use(platform::makeSystemLogger(std::string(platform::kAppCategory), {true, true}));
    AppEnvironment environment = processEnvironment();
    // The demo keeps its settings and login item in memory.
    AppStores stores = makeAppStores(
        AppModel::demoWanted(environment),
        {standardFolder(QStandardPaths::AppConfigLocation) + "/settings.json",
         standardFolder(QStandardPaths::GenericConfigLocation) + "/autostart",
         QCoreApplication::applicationFilePath().toStdString()},
        platform::SystemClock::shared(), scheduler_, fileWrites_, [](const std::string& line) { ModelLog::error(line); });
    settings_ = std::move(stores.settings);
    loginItems_ = std::move(stores.loginItems);
    flushSettings_ = std::move(stores.flush);
    language_ = std::make_unique<AppLanguage>(*settings_, AppLanguage::builtInResources(),
                                              AppLanguage::systemPreferencesFromEnvironment());
    soundBackend_ = makeQtSoundBackend(
        AppModules::candidates(QCoreApplication::applicationDirPath().toStdString(), kSoundModuleFile),
        [](const std::string& line) { ModelLog::error(line); }, &work_);
    sounds_ = std::make_unique<SoundPlayer>(*settings_, *soundBackend_, MonotonicClock::system(), scheduler_);
    secrets_ = makeKeyringItems(
        AppModules::candidates(QCoreApplication::applicationDirPath().toStdString(), kKeyringModuleFile),
        [](const std::string& line) { ModelLog::error(line); });
    Fonts::install();
    QApplication::setFont(Fonts::text(13));
    AppTheme::useFusionStyle();
    desktopScheme_ = std::make_unique<DesktopColorScheme>();
    if (!desktopScheme_->following() && !desktopScheme_->problem().empty()) {
        ModelLog::notice("the desktop's colour scheme is read, not followed: " + desktopScheme_->problem());
    }
    theme_ = std::make_unique<AppTheme>(*settings_, desktopScheme_.get());
    applyTheme();
    launcher_ = std::make_unique<QtLauncher>();
    http_ = std::make_unique<QtHttpClient>();
    installedApps_ = std::make_unique<DesktopAppIndex>(work_, environment.applicationFolders);
    aroundTrace_ = std::make_unique<PhysicalTrace>();

    AppServices services{
        platform::SystemClock::shared(), scheduler_, *settings_, *sounds_, *secrets_, workspace_, *loginItems_, urls_,
        clipboard_, files_, *launcher_, *http_, fileWrites_, work_,
        [this]() -> std::unique_ptr<EngineClient> {
            tunnel_ = makeTunnel(scheduler_);
            channel_ = std::make_unique<ControlChannel>(*tunnel_);
            return std::make_unique<LiveEngine>(*tunnel_, *channel_, *settings_, scheduler_);
        },
        [this] {
            return std::unique_ptr<Prompts>(std::make_unique<AlertPrompts>([this]() -> QWidget* { return hub_.get(); }));
        },
        [] { QCoreApplication::quit(); },
        [this] { applyTheme(); },
        installedApps_.get(),
        aroundTrace_.get(),
        &secretWrites_,
    };
    model_ = std::make_unique<AppModel>(std::move(services), std::move(environment));
    hub_ = std::make_unique<HubWindow>();
}

void AppDelegate::applyTheme() { theme_->apply(); }

AppDelegate::~AppDelegate() {
    // The updater's requests and timers use services that end with this object.
    if (model_) model_->updates().shutdown();
    // The views go before the model they show.
    status_.reset();
    pill_.reset();
    hub_.reset();
    // After a removal that took the app's folders, they go once everything is written.
    std::vector<std::string> folders;
    if (model_ && model_->uninstaller().removesOwnFolders()) folders = model_->environment().ownFolders;
    model_.reset();
    if (!folders.empty()) {
        flushSettings_();
        fileWrites_.flush();
        Uninstall::removeFolders(folders);
    }
}

void AppDelegate::didFinishLaunching() {
    hub_->setModel(model_.get());
    hub_->setWebPages(options_.webPages);
    hub_->setPage(HubSection::settings, [this](AppModel& model, QWidget* parent) {
        SettingsTools tools;
        tools.language = language_.get();
        tools.sounds = sounds_.get();
        tools.applyTheme = [this] { applyTheme(); };
        tools.pillStyleChanged = [this] {
            if (pill_) pill_->scheduleRefresh();
        };
        auto* page = withReleaseSheets(new SettingsPage(model, std::move(tools), parent), model);
        page->setUpdatesCard(new UpdatesCard(model.updates(), platform::SystemClock::shared()));
        return page;
    });
    pill_ = std::make_unique<PillController>(
        *model_, floatingWindows(),
        PillActions{[this] { hub_->showHub(); }, [this] { return model_->updates().available(); },
                    [this] { model_->updates().checkNow(); }});
    status_ = std::make_unique<StatusItem>(*model_, *hub_);
    if (!status_->isShown()) {
        ModelLog::notice("no tray on this display: running without the tray icon");
        // The tray's panel is then opened from the protection page.
        hub_->setPage(HubSection::protection, [this](AppModel& model, QWidget* parent) {
            return new ProtectionPage(model, parent, [this](QPoint at) { status_->showPanel(QRect(at, QSize(1, 1))); });
        });
    }
    // A new look: the windows' views follow it in place (an open sheet keeps what was typed in
    // it); the tray's panel and the pill are drawn again.
    connect(theme_.get(), &AppTheme::applied, this, [this] {
        status_->refresh();
        if (pill_) pill_->scheduleRefresh();
    });
    // A new interface language shows at once.
    connect(language_.get(), &AppLanguage::localeChanged, this, [this] {
        hub_->scheduleRefresh();
        status_->refresh();
    });
    model_->start();
    startUpdates();
    if (options_.loginItem && !model_->profile().routes.empty()) model_->section.set(HubSection::protection);
    hub_->showHub();
}

void AppDelegate::startUpdates() {
    // The identifier a test build runs under comes from the environment, like the model's.
    BuildInfo build = BuildInfo::compiled();
    build.identifier = model_->environment().bundleID;
    UpdatesLaunch launch{
        std::move(build),
        model_->environment().variables,
        *http_,
        *settings_,
        platform::SystemClock::shared(),
        scheduler_,
        [this] { return makeUpdateInstaller(work_); },
        std::make_unique<DialogUpdateDriver>(BuildInfo::compiled().version, [this] { hub_->showHub(); }, [] { relaunch(); },
                                             [this]() -> QWidget* { return hub_.get(); }),
    };
    model_->updates().start(std::move(launch));
}

void AppDelegate::willTerminate() {
    hub_->saveFrame();
    model_->history().save(model_->now(), true);
    flushSettings_();
    fileWrites_.flush();
}

}  // namespace vorlane
