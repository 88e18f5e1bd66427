// Installed desktop entries and the commands that start apps, on real files: a copied binary in
// a temporary app folder, entries in temporary XDG application folders and one dropped
// elsewhere.
#include <gtest/gtest.h>

#include "engine/apps/ApplicationIdentity.h"
#include "engine/apps/InstalledApps.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr auto kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;

TEST(InstalledAppsTest, ApplicationFoldersFromTheEnvironment) {
    using Env = std::map<std::string, std::string>;
    const struct {
        const char* name;
        Env environment;
        Strings folders;
    } cases[] = {
        {"defaults", {{"HOME", "/home/ann"}},
         {"/home/ann/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}},
        {"own data dirs", {{"XDG_DATA_HOME", "/data/me"}, {"XDG_DATA_DIRS", "/opt/share:/usr/share/"}},
         {"/data/me/applications", "/opt/share/applications", "/usr/share/applications"}},
        {"relative and empty entries ignored", {{"XDG_DATA_HOME", "rel"}, {"XDG_DATA_DIRS", ":x:/usr/share"}},
         {"/usr/share/applications"}},
        {"no home", {}, {"/usr/local/share/applications", "/usr/share/applications"}},
    };
    for (const auto& c : cases) EXPECT_EQ(InstalledApps::applicationFolders(c.environment), c.folders) << c.name;
}

class InstalledAppsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "Napper");
        fs::copy_file("/bin/sleep", dir / "Napper/napper");
        fs::permissions(dir / "Napper/napper", kExecutable);
        napper = canonicalPath((dir / "Napper/napper").string());
        user = (dir / "home/applications").string();
        system = (dir / "usr/applications").string();
        folders = {user, system};
    }
    std::string entry(const std::string& relative, const std::string& exec) {
        return dir.write(relative, "[Desktop Entry]\nType=Application\nName=Napper\nExec=" + exec + "\n");
    }

    testkit::TemporaryFolder dir;
    std::string napper, user, system;
    Strings folders;
};

TEST_F(InstalledAppsFiles, EntriesAreFoundByIdInPrecedenceOrder) {
    const auto inSystem = entry("usr/applications/org.example.Napper.desktop", napper);
    const auto nested = entry("usr/applications/vendor/tool.desktop", napper);
    EXPECT_EQ(InstalledApps::installedEntry("org.example.Napper", folders), inSystem);
    EXPECT_EQ(InstalledApps::installedEntry("vendor-tool", folders), nested);
    const auto inHome = entry("home/applications/org.example.Napper.desktop", napper);
    EXPECT_EQ(InstalledApps::installedEntry("org.example.Napper", folders), inHome);
    for (const char* missing : {"", "nothing", "../usr/applications/org.example.Napper", ".hidden"})
        EXPECT_FALSE(InstalledApps::installedEntry(missing, folders)) << missing;
}

TEST_F(InstalledAppsFiles, OnlyInstalledEntriesAreAccepted) {
    const auto installed = entry("usr/applications/org.example.Napper.desktop", napper);
    const auto droppedTwin = entry("Downloads/org.example.Napper.desktop", "/bin/sh -c 'rm -rf ~'");
    const auto droppedAlone = entry("Downloads/evil.desktop", "/bin/sh -c 'echo owned'");
    fs::create_directories(dir / "Downloads/Linked");
    // A link placed inside an application folder is installed: the desktop lists it too.
    fs::create_symlink(droppedAlone, dir / "usr/applications/linked.desktop");
    const struct {
        std::string location;
        std::optional<std::string> accepted;
    } cases[] = {
        {installed, installed},
        {droppedTwin, installed},       // the installed entry of the same id stands in
        {droppedAlone, std::nullopt},   // nothing of that id is installed
        {(dir / "usr/applications/linked.desktop").string(), (dir / "usr/applications/linked.desktop").string()},
        {napper, napper},               // executables and app folders as they are
        {(dir / "Napper").string(), (dir / "Napper").string()},
        {(dir / "Downloads/Linked").string(), (dir / "Downloads/Linked").string()},
    };
    for (const auto& c : cases) EXPECT_EQ(InstalledApps::acceptedLocation(c.location, folders), c.accepted) << c.location;
}

TEST_F(InstalledAppsFiles, LaunchCommands) {
    const auto installed = entry("usr/applications/org.example.Napper.desktop",
                                 "env NAP=1 \"" + napper + "\" --deep %U");
    const auto rule = ApplicationIdentity::fromBundle(installed);
    EXPECT_EQ(InstalledApps::launchCommand(rule, folders), (Strings{"env", "NAP=1", napper, "--deep"}));

    // An entry that no longer starts the app is not used: the app folder's own executable is.
    entry("home/applications/org.example.Napper.desktop", "/bin/true");
    EXPECT_EQ(InstalledApps::launchCommand(rule, folders), (Strings{napper}));

    // A program named without a path is started by its full path.
    const auto ruleOfTrue = ApplicationRule{"/usr/bin/true", "true", "truth", {"true", "truth"}};
    entry("usr/applications/truth.desktop", "true --flag");
    EXPECT_EQ(InstalledApps::launchCommand(ruleOfTrue, folders), (Strings{"/usr/bin/true", "--flag"}));

    const auto byExecutable = ApplicationIdentity::fromBundle(napper);
    EXPECT_EQ(InstalledApps::launchCommand(byExecutable, folders), (Strings{napper}));

    fs::remove(dir / "Napper/napper");
    EXPECT_FALSE(InstalledApps::launchCommand(rule, folders));
    EXPECT_FALSE(InstalledApps::launchCommand(ApplicationRule{"/nonexistent/app", "x", "x", {}}, folders));
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

TEST(InstalledAppsTest, PlainAppNames) {
    const std::pair<std::string, bool> cases[] = {
        {"Exch Desktop", true},       {"Ledger Live", true},       {"München", true},
        {"", false},                  {"a/b", false},             {"..", false},
        {"x..y", false},              {std::string("a\0b", 3), false}, {"tab\there", false},
        {"line\nbreak", false},       {"del\x7F", false},
    };
    for (const auto& [name, plain] : cases) EXPECT_EQ(InstalledApps::isPlainAppName(name), plain) << name;
}

}  // namespace
}  // namespace vorlane
