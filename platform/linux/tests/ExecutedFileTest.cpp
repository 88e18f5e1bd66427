// The file a process's exec named, told from its /proc folder: a script run through its "#!"
// interpreter (directly, through env, given a relative path or a link), a script given to its
// interpreter by hand and a program started through the dynamic loader are found as the file
// the user chose; a plain program, and an interpreter running code given inline, are their
// own executable. How command lines are read is CommandFormsTest's.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/linux/ExecutedFile.h"
#include "platform/linux/LinuxProcessTable.h"

namespace vorlane::platform {
namespace {

using namespace std::chrono_literals;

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
    std::filesystem::create_directories(folder_ + "/vendor/bin");
    const std::string link = folder_ + "/vendor/bin/tool";
    std::filesystem::create_symlink(direct, link);

    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string executed;
    };
    const Case cases[] = {
        {"a script by its path", {direct}, direct},
        {"a script given relative to its folder", {"./direct.py"}, direct},
        // env runs the interpreter by its name, on the script: the arguments name it.
        {"a script whose line calls env", {throughEnv}, throughEnv},
        {"a script by a link from another folder", {link}, direct},
        {"a script by a path that goes up", {"../App/./direct.py"}, direct},
        {"a program through the loader", {loader, "--inhibit-cache", "bin/sleeper", "60"}, sleeper},
        {"a program itself", {sleeper, "60"}, sleeper},
        {"an interpreter given a script by hand", {python, "-u", "direct.py"}, direct},
        {"an interpreter given code inline", {python, "-c", "import time; time.sleep(60)", direct}, python},
    };
    for (const auto& c : cases) {
        const pid_t pid = start(c.argv, app);
        EXPECT_EQ(executedOnce(pid, c.executed), std::optional(c.executed)) << c.what;
        const auto described = table_.describe(pid);
        ASSERT_TRUE(described) << c.what;
        EXPECT_EQ(described->executed, c.executed) << c.what;
    }
}

// A process read while it goes through its execs (a script whose line calls env, which then runs
// the interpreter on it) is at every read what it ran then: the program that started it, then
// the script. Inside each exec it shows its new program for a moment before the kernel has laid
// out that program's arguments and the name its exec was given; read then, the interpreter alone
// (or env) would pass for the file the user chose.
TEST_F(ExecutedFileProcessTest, AProcessReadInsideItsExecsIsNeverItsInterpreterAlone) {
    if (!std::filesystem::exists("/usr/bin/env") || !std::filesystem::exists("/bin/sh")) GTEST_SKIP() << "no env or sh";
    const std::string script = write("through-env", "#!/usr/bin/env -S /bin/sh\nsleep 5\n");
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string shell = std::filesystem::canonical("/bin/sh").string();
    std::map<std::string, int> seen;
    for (int run = 0; run < 10; ++run) {
        const pid_t pid = start({script}, folder_);
        // Read as fast as it goes until the interpreter has run for a while.
        for (int settled = 0; settled < 200;) {
            const auto described = table_.describe(pid);
            if (!described) break;
            ++seen[described->executed];
            if (described->executable == shell) ++settled;
        }
        ::kill(pid, SIGKILL);
    }
    std::string others;
    for (const auto& [executed, reads] : seen)
        if (executed != self && executed != script) others += executed + ": " + std::to_string(reads) + " reads; ";
    EXPECT_EQ(others, "");
    EXPECT_GT(seen[script], 0);
}

}  // namespace
}  // namespace vorlane::platform
