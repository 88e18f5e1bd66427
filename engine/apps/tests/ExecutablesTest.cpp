// Whether a file is an executable program: a property of the file (a regular file with an
// execute bit, links followed), the same for every user who asks, so that the app's user and
// root name an app's executables alike.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/apps/Executables.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// The answer of `check` in a child that runs as the user nobody.
bool asNobody(const std::function<bool()>& check) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        ::_exit(check() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not become nobody";
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(ExecutablesTest, AnExecuteBitMakesAProgramForEveryone) {
    testkit::TemporaryFolder folder;
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    const auto file = [&](const char* name, fs::perms mode) { return folder.write(name, "#!/bin/sh\n", mode); };
    const struct {
        const char* what;
        std::string path;
        bool executable;
    } cases[] = {
        {"everyone may run it", file("open", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec), true},
        {"only its owner may run it", file("own", fs::perms::owner_all), true},
        {"only its group may run it", file("group", fs::perms::owner_read | fs::perms::group_exec), true},
        {"no execute bit", file("plain", fs::perms::owner_read | fs::perms::owner_write), false},
        {"a folder", (fs::create_directory(folder / "dir"), folder.file("dir")), false},
        {"a link to a program", (fs::create_symlink(folder / "own", folder / "link"), folder.file("link")), true},
        {"a dangling link", (fs::create_symlink(folder / "gone", folder / "dangling"), folder.file("dangling")), false},
        {"nothing", folder.file("missing"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Executables::isExecutableFile(c.path), c.executable) << c.what;
        if (::geteuid() == 0) {
            EXPECT_EQ(asNobody([&] { return Executables::isExecutableFile(c.path); }), c.executable)
                << c.what << ", asked by nobody";
        }
    }
}

}  // namespace
}  // namespace vorlane
