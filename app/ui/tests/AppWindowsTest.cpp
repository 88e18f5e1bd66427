// The window, the tray item and the one-instance rule, offscreen.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <QApplication>
#include <QLabel>
#include <QCryptographicHash>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include "app/testing/ModelHarness.h"
#include "app/ui/HubWindow.h"
#include "app/ui/SingleInstance.h"
#include "app/ui/StatusItem.h"
#include "app/ui/PixelMark.h"
#include "app/ui/kit/Appearance.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

TEST(StatusItem, WithoutATrayHostTheAppRunsWithoutTheIcon) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "a tray host is running";
    testing::ModelHarness harness;
    auto model = harness.make();
    HubWindow hub;
    hub.setModel(model.get());
    StatusItem item(*model, hub);
    EXPECT_FALSE(item.isShown());
    EXPECT_EQ(item.shownState(), MenuBarState::off);
    model->availability.set(EngineAvailability::Kind::paused);
    item.refresh();
    EXPECT_EQ(item.shownState(), MenuBarState::paused);
    EXPECT_EQ(item.menu().actions()[1]->text(), "Resume Protection");
}

TEST(StatusItem, TheMenuPausesThroughTheModel) {
    testing::ModelHarness harness;
    auto model = harness.make();
    HubWindow hub;
    hub.setModel(model.get());
    StatusItem item(*model, hub);
    model->availability.set(EngineAvailability::Kind::running);
    item.refresh();
    QAction* pause = item.menu().actions()[1];
    EXPECT_EQ(pause->text(), "Pause Protection");
    pause->trigger();
    EXPECT_EQ(harness.engine->pauses, std::vector<bool>{true});
}

TEST(StatusItem, ThePanelIsBuiltAtItsFirstOpeningAndShowsTheStateOfThen) {
    testing::ModelHarness harness;
    auto model = harness.make();
    HubWindow hub;
    hub.setModel(model.get());
    StatusItem item(*model, hub);
    EXPECT_FALSE(item.panelBuilt());
    model->availability.set(EngineAvailability::Kind::paused);
    item.showPanel();
    ASSERT_TRUE(item.panelBuilt());
    EXPECT_TRUE(item.panel().isVisible());
    const auto* pause = item.panel().findChild<QWidget*>("pauseButton");
    ASSERT_NE(pause, nullptr);
    ASSERT_NE(pause->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(pause->findChild<QLabel*>()->text(), "Resume");
    // A second click on the icon closes it.
    item.showPanel();
    EXPECT_FALSE(item.panel().isVisible());
}

// The mark is drawn for the desktop's panel: a light platform keeps the dark mark when the app's
// windows are dark, and a dark platform the light mark when they are light.
// A click places the panel at the icon only where the tray's rectangle holds the click: a tray
// host that has not embedded the icon yet reports it at the screen's corner, and a tray with no
// rectangle reports none; both open the panel at the pointer.
TEST(StatusItem, AClickAnchorsThePanelAtTheIconOnlyWhereTheClickWas) {
    const QRect icon(1001, 1, 22, 24);
    struct Case {
        QRect icon;
        QPoint pointer;
        QRect anchor;
    } cases[] = {
        {icon, icon.center(), icon},
        {icon, icon.topLeft(), icon},
        {icon, icon.bottomRight(), icon},
        {icon, icon.bottomRight() + QPoint(1, 0), QRect()},
        {QRect(0, 0, 22, 22), icon.center(), QRect()},
        {QRect(), icon.center(), QRect()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusItem::clickAnchor(c.icon, c.pointer), c.anchor) << c.pointer.x() << "," << c.pointer.y();
    }
}

TEST(StatusItem, TheMarkFollowsThePlatformNotTheAppsTheme) {
    const QPalette kept = Appearance::platformPalette();
    const struct {
        const char* name;
        QColor window;
        bool appDark;
        bool panelDark;
    } cases[] = {
        {"light desktop, dark app", QColor(0xF0, 0xF0, 0xF0), true, false},
        {"dark desktop, light app", QColor(0x20, 0x20, 0x20), false, true},
        {"light desktop, light app", QColor(0xF0, 0xF0, 0xF0), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPalette platform = kept;
        platform.setColor(QPalette::Window, c.window);
        Appearance::setPlatformPalette(platform);
        Appearance::setDark(c.appDark);
        EXPECT_EQ(StatusItem::markColour(), PixelMark::trayColour(c.panelDark));
    }
    Appearance::setDark(false);
    Appearance::setPlatformPalette(kept);
}

TEST(HubWindow, ControlCommaOpensTheSettingsPage) {
    testing::ModelHarness harness;
    auto model = harness.make();
    HubWindow hub;
    hub.setModel(model.get());
    hub.showHub();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hub));
    QTest::keyClick(&hub, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(model->section(), HubSection::settings);
}

constexpr uid_t kNobody = 65534;

// A private runtime folder and a fallback of the test's own.
struct InstanceFolders {
    InstanceFolders() {
        std::filesystem::create_directory(scratch / "run");
        std::filesystem::permissions(scratch / "run", std::filesystem::perms::owner_all);
    }
    InstancePlaces places() const { return {scratch.file("run"), scratch.file("cache")}; }
    testkit::TemporaryFolder scratch;
};

// Asks from a thread of its own, as a second launch (another process) would, while this thread
// runs the first instance's events.
bool askFromAnotherLaunch(const std::string& key, const InstancePlaces& places) {
    std::atomic<int> answer = -1;
    std::thread launch([&] {
        SingleInstance second(key, places);
        answer = second.askRunningToShow(10000) ? 1 : 0;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer != -1; }, 20000));
    launch.join();
    return answer == 1;
}

// A listener at `path` held by a process of `uid`: bound here, then listening under that user
// (the kernel records a listener's user when it starts to listen). It never accepts nor answers.
class Squatter {
public:
    Squatter(std::string path, uid_t uid) : path_(std::move(path)) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path_.c_str(), std::min(path_.size(), sizeof address.sun_path - 1));
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
            if (::syscall(SYS_setresuid, uid, uid, uid) != 0) ::_exit(1);
            if (::listen(fd, 8) != 0) ::_exit(1);
            const char token = 'x';
            if (::write(ready[1], &token, 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char token = 0;
        listening_ = ::read(ready[0], &token, 1) == 1;
        ::close(ready[0]);
    }
    ~Squatter() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::unlink(path_.c_str());
    }
    bool listening() const { return listening_; }

private:
    std::string path_;
    pid_t pid_ = -1;
    bool listening_ = false;
};

TEST(SingleInstance, ASecondLaunchAsksTheFirstToShowItself) {
    InstanceFolders folders;
    SingleInstance first("single-instance-test", folders.places());
    ASSERT_TRUE(first.listen());
    int shows = 0;
    first.onShowRequested = [&shows] { ++shows; };
    EXPECT_TRUE(askFromAnotherLaunch("single-instance-test", folders.places()));
    EXPECT_EQ(shows, 1);
    SingleInstance other("another-settings-folder", folders.places());
    EXPECT_FALSE(other.askRunningToShow(200));
}

// Whoever holds the socket's place, a launch that reaches no answering instance of its own user
// starts, takes the place, and is the one a later launch shows.
TEST(SingleInstance, ASquatterNeverKeepsALaunchFromStarting) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's listener needs root to set up";
    const std::string key = "squatted-settings-folder";
    InstanceFolders folders;
    const std::string privatePlace = SingleInstance(key, folders.places()).serverName().toStdString();
    // The predictable name in the shared temporary folder that any local user can take.
    const std::string sharedPlace =
        QDir::tempPath().toStdString() + "/vorlane-" + std::to_string(::getuid()) + "-" +
        QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256).toHex().left(12).toStdString();
    struct Case {
        const char* name;
        std::string path;
        uid_t uid;
    };
    const Case cases[] = {
        {"another user's socket in the shared temporary folder", sharedPlace, kNobody},
        {"another user's process on the private socket", privatePlace, kNobody},
        {"a process of this user that never answers", privatePlace, ::geteuid()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Squatter squatter(c.path, c.uid);
        ASSERT_TRUE(squatter.listening());
        SingleInstance launch(key, folders.places());
        EXPECT_FALSE(launch.askRunningToShow(1000));
        ASSERT_TRUE(launch.listen()) << launch.problem().value_or("");
        int shows = 0;
        launch.onShowRequested = [&shows] { ++shows; };
        EXPECT_TRUE(askFromAnotherLaunch(key, folders.places()));
        EXPECT_EQ(shows, 1);
    }
}

// The socket lies only in a folder nobody else may enter: the runtime folder when it is the
// user's own and closed to others, else a private folder of the user's own; without one the app
// runs without the rule and says why.
TEST(SingleInstance, TheSocketLiesOnlyInAFolderOfTheUsersOwn) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const InstanceFolders&)> prepare;
        bool runtimeSet;
        const char* folder;  // where the socket lies; empty: nowhere
        const char* fallback = "cache";
    };
    const Case cases[] = {
        {"private runtime folder", [](const InstanceFolders&) {}, true, "run"},
        {"no runtime folder", [](const InstanceFolders&) {}, false, "cache"},
        {"runtime folder open to others",
         [](const InstanceFolders& f) { fs::permissions(f.scratch / "run", fs::perms(0755)); }, true, "cache"},
        {"runtime folder of another user",
         [](const InstanceFolders& f) { ASSERT_EQ(::chown(f.scratch.file("run").c_str(), kNobody, kNobody), 0); }, true,
         "cache"},
        {"runtime folder a link",
         [](const InstanceFolders& f) {
             fs::rename(f.scratch / "run", f.scratch / "real-run");
             fs::create_directory_symlink(f.scratch / "real-run", f.scratch / "run");
         },
         true, "cache"},
        {"fallback taken by another user",
         [](const InstanceFolders& f) {
             fs::create_directory(f.scratch / "cache");
             ASSERT_EQ(::chown(f.scratch.file("cache").c_str(), kNobody, kNobody), 0);
         },
         false, ""},
        // A new account's home without ~/.cache: the folders are made, each closed to others.
        {"no runtime folder and no cache folder yet", [](const InstanceFolders&) {}, false, "home/.cache/vorlane-instance",
         "home/.cache/vorlane-instance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (::geteuid() != 0 && std::string_view(c.name).find("another user") != std::string_view::npos) continue;
        InstanceFolders folders;
        c.prepare(folders);
        InstancePlaces places = folders.places();
        if (!c.runtimeSet) places.runtimeFolder.clear();
        places.fallbackFolder = folders.scratch.file(c.fallback);
        SingleInstance instance("folder-test", places);
        if (*c.folder == '\0') {
            EXPECT_TRUE(instance.serverName().isEmpty());
            EXPECT_FALSE(instance.askRunningToShow(200));
            EXPECT_FALSE(instance.listen());
            EXPECT_TRUE(instance.problem().has_value());
            continue;
        }
        const std::string name = instance.serverName().toStdString();
        EXPECT_EQ(fs::path(name).parent_path(), folders.scratch / c.folder) << name;
        ASSERT_TRUE(instance.listen()) << instance.problem().value_or("");
        for (fs::path made = c.folder; !made.empty(); made = made.parent_path()) {
            EXPECT_EQ(fs::status(folders.scratch / made).permissions(), fs::perms::owner_all) << made;
        }
    }
}

}  // namespace
}  // namespace vorlane
