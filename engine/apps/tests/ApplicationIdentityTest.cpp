// Identities of apps built from real files: a copied binary inside a temporary app folder,
// links and wrappers pointing at it, desktop entries naming it, and real system programs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/apps/ApplicationIdentity.h"
#include "engine/model/RuleError.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr auto kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
constexpr auto kPlain = fs::perms::owner_read | fs::perms::owner_write;

class ApplicationIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir / "Napper";
        fs::create_directories(folder / "helpers");
        main = folder / "napper";
        fs::copy_file("/bin/sleep", main);
        fs::permissions(main, kExecutable);
        dir.write("Napper/helpers/napper-crash-reporter", "#!/bin/sh\n", kExecutable);
        dir.write("Napper/helpers/libnap.so", "not executable", kPlain);
        dir.write("Napper/.hidden-tool", "#!/bin/sh\n", kExecutable);
        dir.write("Napper/.cache/cached-tool", "#!/bin/sh\n", kExecutable);
        dir.write("Napper/README", "text", kPlain);
        fs::create_symlink("/bin/true", folder / "true-link");  // links inside are not counted
        canonicalFolder = canonicalPath(folder.string());
        canonicalMain = canonicalPath(main.string());
    }

    std::string write(const std::string& relative, const std::string& contents, fs::perms mode = kExecutable) {
        return dir.write(relative, contents, mode);
    }

    testkit::TemporaryFolder dir;
    fs::path folder, main;
    std::string canonicalFolder, canonicalMain;
};

TEST_F(ApplicationIdentityTest, AppFolderExecutableLinkAndWrapperGiveOneIdentity) {
    fs::create_directories(dir / "bin");
    fs::create_symlink(main, dir / "bin/napper-link");
    const std::string wrapper = write("bin/napper-wrapper", "#!/bin/sh\nexec " + main.string() + " \"$@\"\n");
    const Strings ids = {"napper", "napper-crash-reporter"};
    const struct {
        std::string location, name;
    } cases[] = {
        {folder.string(), "Napper"},
        {folder.string() + "/", "Napper"},
        {main.string(), "napper"},
        {(dir / "bin/napper-link").string(), "napper-link"},
        {wrapper, "napper-wrapper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const auto rule = ApplicationIdentity::fromBundle(c.location);
        EXPECT_EQ(rule, (ApplicationRule{canonicalFolder, c.name, "napper", ids}));
        EXPECT_EQ(ApplicationIdentity::signingIdentifier(c.location), "napper");
        EXPECT_TRUE(rule.contains(canonicalMain));
    }
}

TEST_F(ApplicationIdentityTest, DesktopEntries) {
    const std::string wrapper = write("bin/napper-wrapper", "#!/bin/sh\nexec " + main.string() + " \"$@\"\n");
    const std::string plain = write("share/applications/org.example.Napper.desktop",
                                    "[Desktop Entry]\nType=Application\nName=Napper Deluxe\nExec=\"" + main.string() + "\" %U\n", kPlain);
    auto rule = ApplicationIdentity::fromBundle(plain);
    EXPECT_EQ(rule, (ApplicationRule{canonicalFolder, "Napper Deluxe", "org.example.Napper",
                                     {"napper", "napper-crash-reporter", "org.example.Napper"}}));
    EXPECT_EQ(ApplicationIdentity::signingIdentifier(plain), "napper");

    // env and a wrapper in front; no Name; in a subfolder of applications/.
    const std::string viaEnv = write("share/applications/vendor/napper.desktop",
                                     "[Desktop Entry]\nExec=env NAP_MODE=deep " + wrapper + " --deep %F\n", kPlain);
    rule = ApplicationIdentity::fromBundle(viaEnv);
    EXPECT_EQ(rule.bundlePath, canonicalFolder);
    EXPECT_EQ(rule.name, "vendor-napper");
    EXPECT_EQ(rule.mainSigningID, "vendor-napper");
    EXPECT_EQ(rule.signingIDs, (Strings{"napper", "napper-crash-reporter", "vendor-napper"}));

    // A bare program name is looked up in PATH.
    const std::string byName = write("share/applications/sleepy.desktop", "[Desktop Entry]\nName=Sleepy\nExec=napper-wrapper\n", kPlain);
    const char* saved = std::getenv("PATH");
    const std::string savedPath = saved ? saved : "";
    setenv("PATH", ("/nonexistent:" + (dir / "bin").string()).c_str(), 1);
    rule = ApplicationIdentity::fromBundle(byName);
    setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(rule.bundlePath, canonicalFolder);
    EXPECT_EQ(rule.mainSigningID, "sleepy");
}

TEST_F(ApplicationIdentityTest, ExecutablesInSharedFoldersAreTheirOwnBundle) {
    const std::string curl = canonicalPath("/usr/bin/curl");
    EXPECT_EQ(ApplicationIdentity::fromBundle("/usr/bin/curl"), (ApplicationRule{curl, "curl", "curl", {"curl"}}));
    const std::string entry = write("apps/curl-tool.desktop", "[Desktop Entry]\nName=Fetcher\nExec=/usr/bin/curl %u\n", kPlain);
    EXPECT_EQ(ApplicationIdentity::fromBundle(entry), (ApplicationRule{curl, "Fetcher", "curl-tool", {"curl", "curl-tool"}}));
    // /bin/sleep is a link through the merged /usr: the identity is the real file.
    const auto sleep = ApplicationIdentity::fromBundle("/bin/sleep");
    EXPECT_EQ(sleep.bundlePath, canonicalPath("/usr/bin/sleep"));
    EXPECT_EQ(sleep.name, "sleep");
}

TEST_F(ApplicationIdentityTest, Refusals) {
    const std::string notAnApp = "choose an app: a desktop entry, an app folder or an executable";
    fs::create_directories(dir / "Empty");
    write("Empty/notes.txt", "text", kPlain);
    write("Mixed/alpha", "#!/bin/sh\n");
    write("Mixed/beta", "#!/bin/sh\n");
    const struct {
        std::string location, message;
    } cases[] = {
        {(dir / "notes.txt").string(), "could not read the executable of notes.txt"},  // missing
        {(dir / "Empty/notes.txt").string(), notAnApp},
        {(dir / "Empty").string(), notAnApp},
        {(dir / "Mixed").string(), notAnApp},  // two executables, neither named like the folder
        {"/usr/bin", "/usr/bin is a folder of the system, not an app"},
        {write("a/no-group.desktop", "Name=x\nExec=/bin/true\n", kPlain), notAnApp},
        {write("a/link.desktop", "[Desktop Entry]\nType=Link\nURL=https://example.test/\n", kPlain), notAnApp},
        {write("a/broken.desktop", "[Desktop Entry]\nExec=\"/bin/true\n", kPlain), notAnApp},
        {write("a/gone.desktop", "[Desktop Entry]\nExec=/opt/gone/gone %U\n", kPlain), "could not read the executable of gone.desktop"},
        {write("a/relative.desktop", "[Desktop Entry]\nExec=./bin/tool\n", kPlain), "could not read the executable of relative.desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        try {
            ApplicationIdentity::fromBundle(c.location);
            ADD_FAILURE() << "no error";
        } catch (const RuleError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_THROW(ApplicationIdentity::signingIdentifier(c.location), RuleError);
    }
}

// An app started through an interpreter named on its command line is the script (its folder
// when the folder belongs to the app), never the interpreter: in a desktop entry's Exec line
// (through env, sh -c, a relative name from its Path=), in a wrapper script, through the
// python of a virtual environment. An interpreter given only code names no app; an interpreter
// the user picks is no app either (it runs every app's scripts) unless it is an app's own copy;
// an AppImage is the image file, whatever folder it lies in.
TEST_F(ApplicationIdentityTest, AnInterpretedAppIsItsScriptAndAnAppImageItsImage) {
    const std::string python = "/usr/bin/python3";
    if (!fs::exists(python)) GTEST_SKIP() << "no python3";
    // The system's own interpreters, whatever shims this machine's PATH puts first.
    const char* saved = std::getenv("PATH");
    const std::string savedPath = saved ? saved : "";
    setenv("PATH", "/usr/bin:/bin", 1);
    struct Restore {
        std::string path;
        ~Restore() { setenv("PATH", path.c_str(), 1); }
    } restore{savedPath};
    const std::string app = canonicalPath((dir / "PyApp").string());
    const std::string script = write("PyApp/main.py", "import time\n", kPlain);
    write("PyApp/run.sh", "#!/bin/sh\nexec " + python + " main.py\n");
    fs::create_directories(dir / "Venv/bin");
    fs::create_symlink(python, dir / "Venv/bin/python");
    write("Venv/tool.py", "print(1)\n", kPlain);
    const std::string wrapper = write("bin/pyapp", "#!/bin/sh\nexec " + python + " " + script + " \"$@\"\n");
    // An app that ships its own interpreter.
    fs::create_directories(dir / "Bundled/runtime");
    fs::copy_file(canonicalPath(python), dir / "Bundled/runtime/python3");
    // An AppImage: its runtime is an ELF program with the mark in its header.
    std::string image(64, '\0');
    image.replace(0, 4, "\x7f" "ELF");
    image.replace(8, 2, "AI");
    image[10] = 2;
    const std::string appImage = write("Apps/Foo.AppImage", image);
    const auto entry = [&](const std::string& name, const std::string& lines) {
        return write("share/applications/" + name + ".desktop", "[Desktop Entry]\nType=Application\n" + lines, kPlain);
    };
    const struct {
        std::string location, bundle;
    } cases[] = {
        {entry("direct", "Exec=python3 " + script + " %U\n"), app},
        {entry("env", "Exec=env A=1 python3 -u " + script + "\n"), app},
        {entry("shell", "Exec=sh -c \"cd " + app + " && exec ./run.sh\"\n"), app},
        {entry("relative", "Path=" + app + "\nExec=python3 main.py\n"), app},
        {entry("loader", "Exec=/lib64/ld-linux-x86-64.so.2 " + python + " " + script + "\n"), app},
        {entry("wrapped", "Exec=" + wrapper + "\n"), app},
        {entry("venv", "Exec=" + (dir / "Venv/bin/python").string() + " " + (dir / "Venv/tool.py").string() + "\n"),
         canonicalPath((dir / "Venv").string())},
        {entry("image", "Exec=" + appImage + " %U\n"), canonicalPath(appImage)},
        {wrapper, app},
        {appImage, canonicalPath(appImage)},
        {(dir / "Bundled/runtime/python3").string(), canonicalPath((dir / "Bundled/runtime").string())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(ApplicationIdentity::bundlePath(c.location), c.bundle);
    }
    const std::string interpreter = fs::path(canonicalPath(python)).filename().string();
    const struct {
        std::string location, message;
    } refused[] = {
        {entry("code", "Exec=python3 -c 'import app'\n"), interpreter + " is given code, not a file: choose the app's script"},
        {entry("module", "Exec=" + (dir / "Venv/bin/python").string() + " -m tool\n"),
         interpreter + " is given code, not a file: choose the app's script"},
        {python, interpreter + " runs the scripts and programs of other apps too: choose the app's own script or folder"},
        {(dir / "Venv/bin/python").string(),
         interpreter + " runs the scripts and programs of other apps too: choose the app's own script or folder"},
        {"/bin/bash", fs::path(canonicalPath("/bin/bash")).filename().string() +
                          " runs the scripts and programs of other apps too: choose the app's own script or folder"},
        {"/usr", "/usr is a folder of the system, not an app"},
        {"/etc", "/etc is a folder of the system, not an app"},
        {"/home", "/home is a folder of the system, not an app"},
        {"/", "/ is a folder of the system, not an app"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.location);
        try {
            ApplicationIdentity::bundlePath(c.location);
            ADD_FAILURE() << "no error";
        } catch (const RuleError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST_F(ApplicationIdentityTest, FolderNamedLikeOneOfSeveralExecutables) {
    write("Napper/napper-updater", "#!/bin/sh\n");
    const auto rule = ApplicationIdentity::fromBundle(folder.string());
    EXPECT_EQ(rule.mainSigningID, "napper");
    EXPECT_EQ(rule.signingIDs, (Strings{"napper", "napper-crash-reporter", "napper-updater"}));
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

// The Debian Chromium package: a desktop entry whose Exec names /usr/bin/chromium, a shell
// launcher that ends in "exec $LIBDIR/$APPNAME", and the real program in /usr/lib/chromium.
TEST(InstalledApplicationTest, ChromiumFromItsDesktopEntryLauncherAndFolder) {
    const std::string entry = "/usr/share/applications/chromium.desktop";
    if (!std::filesystem::exists(entry) || !std::filesystem::exists("/usr/lib/chromium/chromium"))
        GTEST_SKIP() << "chromium is not installed";
    const auto fromEntry = ApplicationIdentity::fromBundle(entry);
    EXPECT_EQ(fromEntry.bundlePath, "/usr/lib/chromium");
    EXPECT_EQ(fromEntry.mainSigningID, "chromium");
    EXPECT_EQ(fromEntry.name, "Chromium Web Browser");
    EXPECT_NE(std::find(fromEntry.signingIDs.begin(), fromEntry.signingIDs.end(), "chrome_crashpad_handler"),
              fromEntry.signingIDs.end());
    for (const char* location : {"/usr/bin/chromium", "/usr/lib/chromium"}) {
        const auto rule = ApplicationIdentity::fromBundle(location);
        EXPECT_EQ(rule.bundlePath, "/usr/lib/chromium") << location;
        EXPECT_EQ(rule.signingIDs, fromEntry.signingIDs) << location;
        EXPECT_EQ(ApplicationIdentity::signingIdentifier(location), "chromium") << location;
    }
}

}  // namespace
}  // namespace vorlane
