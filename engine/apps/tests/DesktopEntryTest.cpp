#include <gtest/gtest.h>

#include "engine/apps/DesktopEntry.h"
#include "engine/apps/WrapperScript.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

TEST(DesktopEntryTest, ReadsNameAndExecOfTheMainGroupOnly) {
    const auto entry = DesktopEntry::parse(
        "# comment\n\n[Desktop Entry]\r\nType=Application\nName[de]=Zeichner\nName = Sketch\\sPad\n"
        "Exec=/opt/sketch/sketch %U\n[Desktop Action New]\nName=New\nExec=/bin/false\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Sketch Pad");
    EXPECT_EQ(entry->exec, "/opt/sketch/sketch %U");

    EXPECT_FALSE(DesktopEntry::parse("Name=x\nExec=y\n"));                    // no group at all
    EXPECT_FALSE(DesktopEntry::parse("[Other]\nName=x\n[Desktop Entry]\n"));  // wrong first group
    const auto bare = DesktopEntry::parse("[Desktop Entry]\nType=Link\n");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->exec);
}

TEST(DesktopEntryTest, WhetherMenusShowIt) {
    const struct {
        const char* text;
        bool shown;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nName=A\nIcon=org.example.a\nExec=a\n", true},
        {"[Desktop Entry]\nType=Application\nNoDisplay=true\nExec=a\n", false},
        {"[Desktop Entry]\nType=Application\nNoDisplay=false\nExec=a\n", true},
        {"[Desktop Entry]\nType=Application\nHidden=true\nExec=a\n", false},
        {"[Desktop Entry]\nType=Link\nURL=https://example.com\n", false},
        {"[Desktop Entry]\nName=No type\nExec=a\n", false},
        {"[Desktop Entry]\nType=Application\n[Desktop Action X]\nNoDisplay=true\n", true},  // another group
    };
    for (const auto& c : cases) {
        const auto entry = DesktopEntry::parse(c.text);
        ASSERT_TRUE(entry) << c.text;
        EXPECT_EQ(entry->isShownApplication(), c.shown) << c.text;
    }
    EXPECT_EQ(DesktopEntry::parse(cases[0].text)->icon, "org.example.a");
}

TEST(DesktopEntryTest, ExecArguments) {
    using Args = std::vector<std::string>;
    const std::pair<const char*, std::optional<Args>> cases[] = {
        {"/usr/bin/app %U", Args{"/usr/bin/app"}},
        {"app --new-window %u", Args{"app", "--new-window"}},
        {"\"/opt/My App/app\" %F", Args{"/opt/My App/app"}},
        {"\"/opt/q\\\"uote/app\" -x", Args{"/opt/q\"uote/app", "-x"}},
        {"app --percent=100%% %i %c %k", Args{"app", "--percent=100%"}},
        {"  app\t--flag  ", Args{"app", "--flag"}},
        {"env A=1 B=2 /usr/bin/app", Args{"env", "A=1", "B=2", "/usr/bin/app"}},
        {"\"/opt/unclosed/app", std::nullopt},
        {"/opt/a\"b\"/app", std::nullopt},
        {"\"/opt/app\"x", std::nullopt},
        {"", Args{}},
    };
    for (const auto& [exec, expected] : cases) EXPECT_EQ(DesktopEntry::execArguments(exec), expected) << exec;
}

TEST(DesktopEntryTest, FileID) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/share/applications/org.mozilla.firefox.desktop", "org.mozilla.firefox"},
        {"/usr/share/applications/kde4/konsole.desktop", "kde4-konsole"},
        {"/home/u/.local/share/applications/a/b/tool.desktop", "a-b-tool"},
        {"/home/u/Desktop/chromium.desktop", "chromium"},
    };
    for (const auto& [path, id] : cases) EXPECT_EQ(DesktopEntry::fileID(path), id) << path;
}

TEST(WrapperScriptTest, FollowsOnlySimpleShellWrappers) {
    testkit::TemporaryFolder dir;
    const auto exec = std::filesystem::perms::owner_all;
    const std::string target = dir.write("lib/app/app", "binary", exec);
    const std::string spaced = dir.write("lib/My App/app", "binary", exec);
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"#!/bin/sh\nexec " + target + " \"$@\"\n", target},
        {"#! /bin/bash -e\n# wrapper\nexport GDK_BACKEND=x11\nexec -a \"$0\" " + target + " \"$@\"\n", target},
        {"#!/usr/bin/env bash\nLIBDIR=" + dir.path() + "/lib\nAPP=app\nexec $LIBDIR/$APP/${APP} $FLAGS \"$@\"\n", target},
        {"#!/bin/sh\nexec \"" + spaced + "\" \"$@\"\n", spaced},
        {"#!/bin/sh\nexec \"$HERE/app\" \"$@\"\n", std::nullopt},          // computed
        {"#!/bin/sh\nexec `which app`\n", std::nullopt},
        {"#!/usr/bin/python3\nexec " + target + "\n", std::nullopt},      // not a shell
        {"#!/bin/sh\nexec ./app \"$@\"\n", std::nullopt},                 // relative
        {"#!/bin/sh\nexec " + dir.path() + "/missing\n", std::nullopt},
        {"#!/bin/sh\n" + target + " \"$@\"\n", std::nullopt},             // no exec
        {"#!/bin/sh\nexec /bin/does-not-exist\nexec " + target + "\n", target},
    };
    int n = 0;
    for (const auto& [script, expected] : cases) {
        const auto path = dir.write("bin/wrapper" + std::to_string(n++), script, exec);
        EXPECT_EQ(wrapperTarget(path), expected) << script;
    }
    EXPECT_EQ(wrapperTarget("/bin/sleep"), std::nullopt);  // a binary
}

}  // namespace
}  // namespace vorlane
