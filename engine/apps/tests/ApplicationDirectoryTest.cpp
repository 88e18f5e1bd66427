// The applications of a temporary XDG tree: a user's folder over a system folder, with entries
// that replace, hide or link to others, entries menus do not show, and programs that are gone.
#include <gtest/gtest.h>

#include "engine/apps/ApplicationDirectory.h"
#include "engine/apps/InstalledApps.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr auto kRunnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;

TEST(ApplicationFoldersTest, ExportFoldersFollowTheXdgFolders) {
    using Env = std::map<std::string, std::string>;
    const struct {
        const char* name;
        Env environment;
        Strings folders;
    } cases[] = {
        {"defaults",
         {{"HOME", "/home/ann"}},
         {"/home/ann/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications",
          "/home/ann/.local/share/flatpak/exports/share/applications", "/var/lib/flatpak/exports/share/applications",
          "/var/lib/snapd/desktop/applications"}},
        {"exports already in the data dirs are not repeated",
         {{"XDG_DATA_HOME", "/d"}, {"XDG_DATA_DIRS", "/var/lib/flatpak/exports/share:/usr/share"}},
         {"/d/applications", "/var/lib/flatpak/exports/share/applications", "/usr/share/applications",
          "/d/flatpak/exports/share/applications", "/var/lib/snapd/desktop/applications"}},
        {"no home", {}, {"/usr/local/share/applications", "/usr/share/applications",
                         "/var/lib/flatpak/exports/share/applications", "/var/lib/snapd/desktop/applications"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstalledApps::applicationFoldersWithExports(c.environment), c.folders) << c.name;
}

class ApplicationDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("opt/Napper/napper", "#!/bin/sh\n", kRunnable);
        dir.write("opt/Drawer/drawer", "#!/bin/sh\n", kRunnable);
        napper = canonicalPath((dir / "opt/Napper/napper").string());
        drawer = canonicalPath((dir / "opt/Drawer/drawer").string());
        user = (dir / "home/share/applications").string();
        system = (dir / "usr/share/applications").string();
    }
    std::string entry(const std::string& relative, const std::string& name, const std::string& exec,
                      const std::string& extra = "") {
        return dir.write(relative, "[Desktop Entry]\nType=Application\nName=" + name + "\nIcon=" + name +
                                       "-icon\nExec=" + exec + " %U\n" + extra);
    }
    std::vector<std::pair<std::string, std::string>> listed(const ApplicationDirectory& directory) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& app : directory.apps()) out.emplace_back(app.id, app.name);
        return out;
    }

    testkit::TemporaryFolder dir;
    std::string napper, drawer, user, system;
};

TEST_F(ApplicationDirectoryTest, OneEntryPerIdAndPerFile) {
    const auto sysNapper = entry("usr/share/applications/org.example.Napper.desktop", "Napper", napper);
    entry("usr/share/applications/org.example.Drawer.desktop", "Drawer", drawer);
    entry("usr/share/applications/kde4/sketch.desktop", "Sketch", drawer);
    entry("usr/share/applications/settings.desktop", "Settings", napper, "NoDisplay=true\n");
    entry("usr/share/applications/gone.desktop", "Gone", dir.file("opt/Gone/gone"));
    dir.write("usr/share/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.com\n");
    dir.write("usr/share/applications/broken.desktop", "no group here\n");
    dir.write("usr/share/applications/readme.txt", "not an entry");
    // The user's own: a renamed Drawer, Napper hidden, and a link to the system's Napper entry
    // under another name.
    entry("home/share/applications/org.example.Drawer.desktop", "My Drawer", drawer);
    entry("home/share/applications/org.example.Napper.desktop", "Napper", napper, "Hidden=true\n");
    fs::create_directories(user);
    fs::create_symlink(sysNapper, dir / "home/share/applications/nap.desktop");

    const auto directory = ApplicationDirectory::read({user, system});
    using Listed = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(listed(directory), (Listed{{"nap", "Napper"}, {"org.example.Drawer", "My Drawer"}, {"kde4-sketch", "Sketch"}}));
    const auto* nap = directory.withID("nap");
    ASSERT_TRUE(nap);
    EXPECT_EQ(nap->entry, user + "/nap.desktop");
    EXPECT_EQ(nap->realEntry, canonicalPath(sysNapper));
    EXPECT_EQ(nap->bundlePath, canonicalPath(dir.file("opt/Napper")));
    EXPECT_EQ(nap->icon, "Napper-icon");
    EXPECT_FALSE(nap->chromium);
    EXPECT_FALSE(directory.withID("org.example.Napper"));  // hidden by the user
    EXPECT_FALSE(directory.withID("settings"));
    EXPECT_EQ(directory.named("Sketch"), directory.withID("kde4-sketch"));
    EXPECT_FALSE(directory.named("sketch"));
    EXPECT_EQ(directory.atEntry(user + "/org.example.Drawer.desktop"), directory.withID("org.example.Drawer"));
    // The names go by the same ids: the system's Drawer is replaced; entries menus do not show
    // and programs that are gone are still named.
    using Names = std::set<std::string, std::less<>>;
    EXPECT_EQ(directory.entryNames(), (Names{"Gone", "My Drawer", "Napper", "Settings", "Site", "Sketch"}));

    // The system's order alone: the system's Napper is back, listed once.
    const auto systemOnly = ApplicationDirectory::read({system});
    EXPECT_EQ(listed(systemOnly), (Listed{{"kde4-sketch", "Sketch"}, {"org.example.Drawer", "Drawer"},
                                          {"org.example.Napper", "Napper"}}));
}

TEST_F(ApplicationDirectoryTest, ChromiumBrowsersAreKnownByTheirFiles) {
    dir.write("opt/Surfer/chrome", "#!/bin/sh\n", kRunnable);
    dir.write("opt/Surfer/surfer", "#!/bin/sh\n", kRunnable);
    entry("usr/share/applications/surfer.desktop", "Surfer", canonicalPath(dir.file("opt/Surfer/surfer")));
    entry("usr/share/applications/chromium.desktop", "Chromium", napper);  // a Chromium id
    entry("usr/share/applications/napper.desktop", "Napper", napper);
    const auto directory = ApplicationDirectory::read({system});
    EXPECT_TRUE(directory.withID("surfer")->chromium);
    ASSERT_TRUE(directory.withID("chromium"));
    EXPECT_TRUE(directory.withID("chromium")->chromium);
    ASSERT_TRUE(directory.withID("napper"));
    EXPECT_FALSE(directory.withID("napper")->chromium);
}

TEST_F(ApplicationDirectoryTest, NamesOfTheEntriesAndTheFoldersRead) {
    entry("usr/share/applications/org.example.Napper.desktop", "Napper", napper);
    entry("usr/share/applications/vendor/chat.desktop", "Chat Desktop", napper);
    // The user's own entry of the same id hides the system's.
    entry("home/share/applications/org.example.Sleeper.desktop", "Sleeper (mine)", napper);
    entry("usr/share/applications/org.example.Sleeper.desktop", "Sleeper", napper);
    entry("usr/share/applications/odd.desktop", "../../etc/passwd", napper);
    dir.write("usr/share/applications/notes.txt", "[Desktop Entry]\nName=Not an entry\n");
    dir.write("usr/share/applications/broken.desktop", "Name=No group\n");

    const auto found = ApplicationDirectory::read({user, system, dir.file("missing")});
    EXPECT_EQ(found.entryNames(), (std::set<std::string, std::less<>>{"Chat Desktop", "Napper", "Sleeper (mine)"}));
    EXPECT_EQ(found.foldersRead(), (Strings{user, system, system + "/vendor"}));
}

TEST_F(ApplicationDirectoryTest, FoldersThatCannotBeReadAreEmpty) {
    const auto directory = ApplicationDirectory::read({dir.file("missing"), "", dir.file("opt/Napper/napper")});
    EXPECT_TRUE(directory.apps().empty());
    EXPECT_TRUE(directory.entryNames().empty());
    EXPECT_TRUE(directory.foldersRead().empty());
    EXPECT_EQ(directory.folders().size(), 3u);
}

}  // namespace
}  // namespace vorlane
