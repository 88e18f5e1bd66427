// The file a process's exec named, told from its /proc folder: a script run through its "#!"
// interpreter (directly, through env, given a relative path) and a program started through the
// dynamic loader are found as the file the user chose; a plain program, and an interpreter
// given a file that is no script, are their own executable. The rules are read from tables
// first, then from real processes.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/linux/ExecutedFile.h"
#include "platform/linux/LinuxProcessTable.h"

namespace vorlane::platform {
namespace {

using namespace std::chrono_literals;

TEST(ExecutedFileTest, TellsLoadersInterpretersAndTheirArguments) {
    struct Name {
        const char* file;
        bool loader;
    };
    for (const auto& c : {Name{"ld-linux-x86-64.so.2", true}, Name{"ld-linux-aarch64.so.1", true}, Name{"ld-linux.so.2", true},
                          Name{"ld-musl-x86_64.so.1", true}, Name{"ld.so", true}, Name{"ld", false},
                          Name{"ld-2.36.so.bak-tool", false}, Name{"python3", false}})
        EXPECT_EQ(ExecutedFile::isDynamicLoader(c.file), c.loader) << c.file;

    struct Maybe {
        const char* executable;
        const char* name;
        bool reads;
    };
    for (const auto& c : {Maybe{"/usr/bin/curl", "curl", false},
                          Maybe{"/usr/lib/x86_64-linux-gnu/a-very-long-program-name", "a-very-long-pro", false},
                          Maybe{"/usr/bin/dash", "run.sh", true},          // a script: named after it
                          Maybe{"/usr/bin/python3.11", "python3", true},   // named apart from its file
                          Maybe{"/usr/bin/python3.11", "python3.11", false},
                          Maybe{"/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", "ld-linux-x86-64", true}})
        EXPECT_EQ(ExecutedFile::mayNameAnotherFile(c.executable, c.name), c.reads) << c.executable << " " << c.name;

    using Arguments = std::vector<std::string>;
    const std::string loader = "/lib64/ld-linux-x86-64.so.2";
    struct Loaded {
        Arguments arguments;
        std::optional<std::string> program;
    };
    for (const auto& c : {Loaded{{loader, "/opt/app/app", "--flag"}, "/opt/app/app"},
                          Loaded{{loader, "--library-path", "/opt/app/lib", "--inhibit-cache", "bin/app", "x"}, "bin/app"},
                          Loaded{{loader, "--argv0", "renamed", "--preload", "libx.so", "/opt/app/app"}, "/opt/app/app"},
                          Loaded{{loader, "--", "--odd-name"}, "--odd-name"},
                          Loaded{{loader, "--list"}, std::nullopt},
                          Loaded{{loader}, std::nullopt}})
        EXPECT_EQ(ExecutedFile::loaderProgram(c.arguments), c.program) << c.arguments.size();
}

TEST(ExecutedFileTest, AScriptIsTheOneItsProcessIsNamedAfter) {
    const ExecutedFile::Process direct{"/usr/bin/dash", "run.sh", {"/bin/sh", "/opt/app/run.sh"}};
    EXPECT_TRUE(ExecutedFile::isStartingScript(direct, "/opt/app/run.sh", "#!/bin/sh"));
    EXPECT_FALSE(ExecutedFile::isStartingScript(direct, "/opt/app/run.sh", "echo not a script"));
    EXPECT_FALSE(ExecutedFile::isStartingScript(direct, "/opt/app/other.sh", "#!/bin/bash"));
    const ExecutedFile::Process longName{"/usr/bin/python3.11", "a-script-with-a", {"python3", "/opt/a-script-with-a-long-name"}};
    EXPECT_TRUE(ExecutedFile::isStartingScript(longName, "/opt/a-script-with-a-long-name", "#!/usr/bin/python3"));
    // Given to its interpreter by hand: the interpreter is what was run.
    const ExecutedFile::Process byHand{"/usr/bin/python3.11", "python3", {"python3", "/opt/app/tool"}};
    EXPECT_FALSE(ExecutedFile::isStartingScript(byHand, "/opt/app/tool", "#!/usr/bin/env python3"));
}

// Real processes in a folder of the test's own: each is started, looked at through the process
// table, and ended.
class ExecutedFileProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string folder = (std::filesystem::temp_directory_path() / "executed-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        folder_ = std::filesystem::canonical(folder).string();
    }
    std::string write(const std::string& relative, const std::string& text) {
        const std::string path = folder_ + "/" + relative;
        std::ofstream(path) << text;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    // Starts argv in `folder` (its working folder); the process stays until the test ends.
    pid_t start(std::vector<std::string> argv, const std::string& workingFolder) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(workingFolder.c_str()) != 0) _exit(127);
            std::vector<char*> pointers;
            for (auto& argument : argv) pointers.push_back(argument.data());
            pointers.push_back(nullptr);
            ::execv(pointers.front(), pointers.data());
            _exit(127);
        }
        started_.push_back(pid);
        return pid;
    }
    // The executed file once the process has finished its exec (and any exec after).
    std::optional<std::string> executedOnce(pid_t pid, const std::string& settled) {
        for (int i = 0; i < 200; ++i) {
            const auto path = table_.executedPath(pid, std::nullopt);
            if (path && (*path == settled || i == 199)) return path;
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    void TearDown() override {
        for (const pid_t pid : started_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code error;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
    }

    std::string folder_;
    LinuxProcessTable table_;
    std::vector<pid_t> started_;
};

TEST_F(ExecutedFileProcessTest, ScriptsAndLoaderStartedProgramsAreTheFileTheExecNamed) {
    if (!std::filesystem::exists("/usr/bin/python3") || !std::filesystem::exists("/usr/bin/env"))
        GTEST_SKIP() << "no python3";
    const std::string app = folder_ + "/App";
    std::filesystem::create_directories(app + "/bin");
    const auto script = [&](const std::string& name, const std::string& line) {
        return write("App/" + name, line + "\nimport time\ntime.sleep(60)\n");
    };
    const std::string direct = script("direct.py", "#!/usr/bin/python3");
    // env is given the interpreter's path, so that it runs this one whatever PATH finds first.
    const std::string throughEnv = script("with-env", "#!/usr/bin/env -S /usr/bin/python3");
    const std::string sleeper = app + "/bin/sleeper";
    std::filesystem::copy_file(std::filesystem::canonical("/usr/bin/sleep"), sleeper);
    std::filesystem::permissions(sleeper, std::filesystem::perms::owner_all);
    const std::string loader = std::filesystem::canonical("/lib64/ld-linux-x86-64.so.2").string();
    const std::string python = std::filesystem::canonical("/usr/bin/python3").string();

    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string executed;
    };
    const Case cases[] = {
        {"a script by its path", {direct}, direct},
        {"a script given relative to its folder", {"./direct.py"}, direct},
        // env runs the interpreter by its name: the process carries that name, as one given its
        // script by hand does.
        {"a script whose line calls env", {throughEnv}, python},
        {"a program through the loader", {loader, "--inhibit-cache", "bin/sleeper", "60"}, sleeper},
        {"a program itself", {sleeper, "60"}, sleeper},
        {"an interpreter given a script by hand", {python, direct}, python},
    };
    for (const auto& c : cases) {
        const pid_t pid = start(c.argv, app);
        EXPECT_EQ(executedOnce(pid, c.executed), std::optional(c.executed)) << c.what;
        const auto described = table_.describe(pid);
        ASSERT_TRUE(described) << c.what;
        EXPECT_EQ(described->executed, c.executed) << c.what;
    }
}

}  // namespace
}  // namespace vorlane::platform
