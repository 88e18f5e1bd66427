#include <gtest/gtest.h>

#include "engine/model/SystemFolders.h"

namespace vorlane {
namespace {

// Folders that hold the programs of many apps are never an app; the apps' own programs and
// folders in them are, and so are folders that merely look alike.
TEST(SystemFoldersTest, WhichFoldersAreTheSystems) {
    const struct {
        const char* path;
        bool system;
    } cases[] = {
        {"/", true},
        {"/usr", true},
        {"/usr/", true},
        {"/usr/bin", true},
        {"/usr/local/bin", true},
        {"/etc", true},
        {"/home", true},
        {"/opt", true},
        {"/var/lib", true},
        {"/snap/bin", true},
        {"/usr/lib/x86_64-linux-gnu", true},
        {"/usr/lib/aarch64-linux-gnu", true},
        {"/home/alice", true},
        {"/home/alice/.local/bin", true},
        {"/home/alice/bin", true},
        {"/root", true},
        {"/root/.local/bin", true},
        {"/usr/bin/python3.11", false},
        {"/usr/lib/firefox-esr", false},
        {"/usr/lib/x86_64-linux-gnu/helper", false},
        {"/opt/google/chrome", false},
        {"/home/alice/Apps/Tool", false},
        {"/home/alice/.local/bin/tool", false},
        {"/home/alice/binaries", false},
        {"/usr/binx", false},
        {"/root/tool", false},
        {"/home//bin", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SystemFolders::isSystemFolder(c.path), c.system) << c.path;
}

}  // namespace
}  // namespace vorlane
