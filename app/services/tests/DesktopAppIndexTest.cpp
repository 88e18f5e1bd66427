// The index of installed apps over real application folders: names appear and go as desktop
// entries are written and removed, also in a folder that did not exist when the index began, and
// nothing is read on the main thread when a name is asked.
#include <gtest/gtest.h>

#include <filesystem>

#include <QTest>

#include "app/services/DesktopAppIndex.h"
#include "app/services/WorkerThread.h"
#include "engine/apps/ApplicationDirectory.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

class DesktopAppIndexTest : public ::testing::Test {
public:
    std::string entry(const std::string& relative, const std::string& name) {
        return folder.write(relative, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/bin/true\n");
    }
    testkit::TemporaryFolder folder;
};

TEST_F(DesktopAppIndexTest, FollowsTheFoldersAsTheyChange) {
    entry("share/applications/org.example.Exch.desktop", "Exch Desktop");
    entry("share/applications/vendor/chat.desktop", "Chat");
    const std::string user = folder.file("home/.local/share/applications");  // not there yet
    WorkerThread work("app work");
    DesktopAppIndex names(work, {user, folder.file("share/applications")});
    // A change is a read that found other names.
    int changes = 0;
    std::set<std::string, std::less<>> seen;
    names.onRead = [&] {
        if (names.directory()->entryNames() == seen) return;
        seen = names.directory()->entryNames();
        ++changes;
    };
    EXPECT_FALSE(names.contains("Exch Desktop"));  // nothing before the first look is in
    ASSERT_TRUE(QTest::qWaitFor([&] { return names.looks() >= 1; }, 5000));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(names.contains("Exch Desktop"));
    EXPECT_TRUE(names.contains("Chat"));
    EXPECT_FALSE(names.contains("Exch"));
    EXPECT_FALSE(names.contains("../Chat"));

    const struct {
        const char* name;
        std::function<void()> change;
        std::string asked;
        bool installed;
    } steps[] = {
        {"an entry in a subfolder", [&] { entry("share/applications/vendor/pro.desktop", "Exch Pro"); }, "Exch Pro", true},
        {"the user's folder made with an entry",
         [&] { entry("home/.local/share/applications/mine.desktop", "Mine"); }, "Mine", true},
        {"an entry removed", [&] { std::filesystem::remove(folder.file("share/applications/vendor/chat.desktop")); }, "Chat",
         false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const int before = changes;
        step.change();
        EXPECT_TRUE(QTest::qWaitFor([&] { return changes > before; }, 5000));
        EXPECT_EQ(names.contains(step.asked), step.installed);
    }
    // The applications the picker lists follow the same reads.
    ASSERT_TRUE(names.directory());
    EXPECT_TRUE(names.directory()->named("Mine"));
    EXPECT_TRUE(names.directory()->named("Exch Pro"));
    EXPECT_FALSE(names.directory()->named("Chat"));
    // The user's own folder is watched now that it exists.
    EXPECT_TRUE(names.watched().contains(QString::fromStdString(user)));
}

}  // namespace
}  // namespace vorlane
