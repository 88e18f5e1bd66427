// Which app a process is, for each command form an app is started by: one table, each row run
// twice, in a network and mount namespace of the test's own with the kernel programs loaded:
// - started after its bundle is pinned: the kernel's exec hook places it, and the daemon
//   settles what the kernel could not (a file named on an interpreter's command line);
// - running when its bundle is pinned: the look at running processes places it.
// Both must give the row's answer (pinned to its bundle, or not pinned), read from the owner
// record of a socket the process makes once it was placed. The rows spell the app's file in
// every way a user or a launcher does: links from elsewhere, a folder reached through a link,
// "//", "/./", "..", relative paths from inside and outside the bundle, env, the dynamic
// loader, an interpreter named on the command line, sh -c, java -jar, a virtual environment's
// python, an AppImage named by the rule and one in the pinned folder (mounted, or extracted and
// run: what it starts from its image is the app's).
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "extension/linux/LinuxFlowSource.h"
#include "extension/linux/tests/PinnedNamespaces.h"
#include "extension/tests/ImageApp.h"
#include "platform/linux/PinnedProcesses.h"
#include "testkit/FileFacts.h"
#include "testkit/Subprocess.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kFormsPython = "/usr/bin/python3";
constexpr const char* kFormsLoader = "/lib64/ld-linux-x86-64.so.2";

// The app's own code: says it is ready, waits for the word to go, makes a socket, writes its
// cookie, and stays until it is told it is done.
constexpr const char* kFormsReporter = R"(import os, socket, time
def wait(name):
    while not os.path.exists(os.environ[name]):
        time.sleep(0.01)
open(os.environ['VL_READY'], 'w').close()
wait('VL_GO')
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
cookie = int.from_bytes(s.getsockopt(socket.SOL_SOCKET, 57, 8), 'little')
with open(os.environ['VL_OUT'] + '.part', 'w') as out:
    out.write(f'{cookie} {os.getpid()}\n')
os.rename(os.environ['VL_OUT'] + '.part', os.environ['VL_OUT'])
wait('VL_DONE')
)";

// A program named java that does what the reporter does, in C: the command form is told by the
// program's name and its arguments, and this one runs no code of the jar.
constexpr const char* kJavaStub = R"(#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
static void wait_for(const char *name) { while (access(getenv(name), F_OK) != 0) usleep(10000); }
int main(void) {
    fclose(fopen(getenv("VL_READY"), "w"));
    wait_for("VL_GO");
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    unsigned long long cookie = 0;
    socklen_t length = sizeof cookie;
    getsockopt(s, SOL_SOCKET, 57, &cookie, &length);
    char part[4096];
    snprintf(part, sizeof part, "%s.part", getenv("VL_OUT"));
    FILE *out = fopen(part, "w");
    fprintf(out, "%llu %d\n", cookie, (int)getpid());
    fclose(out);
    rename(part, getenv("VL_OUT"));
    wait_for("VL_DONE");
    return 0;
}
)";

struct Row {
    std::string what;
    std::vector<std::string> argv;
    std::string folder;  // its working folder
    std::string bundle;  // the bundle it is pinned to; empty: none
};

class CommandFormsPlaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
        for (const char* needed : {kFormsPython, kFormsLoader})
            if (!fs::exists(needed)) GTEST_SKIP() << "no " << needed;
        root_ = fs::canonical(folder_.path()).string();
        app_ = root_ + "/App";
        fs::create_directories(app_ + "/venv/bin");
        fs::create_directories(root_ + "/Other");
        fs::create_directories(root_ + "/vendor/bin");
        fs::create_directories(root_ + "/outside");
        fs::create_directories(root_ + "/tools");
        write(app_ + "/main.py", kFormsReporter, false);
        write(app_ + "/run.py", std::string("#!") + kFormsPython + "\n" + kFormsReporter, true);
        write(app_ + "/envrun", std::string("#!/usr/bin/env python3\n") + kFormsReporter, true);
        write(app_ + "/runner.sh", "#!/bin/sh\n" + std::string(kFormsPython) + " " + root_ + "/outside/report.py\n", true);
        write(app_ + "/app.jar", "not a jar: the stub reads none of it\n", false);
        write(root_ + "/outside/report.py", kFormsReporter, false);
        write(root_ + "/outside/lone.py", std::string("#!") + kFormsPython + "\n" + kFormsReporter, true);
        fs::copy_file(fs::canonical(kFormsPython), app_ + "/python3");
        fs::permissions(app_ + "/python3", fs::perms::owner_all);
        fs::create_symlink(kFormsPython, app_ + "/venv/bin/python");
        fs::create_symlink(app_ + "/run.py", root_ + "/vendor/bin/tool");
        fs::create_symlink(app_, root_ + "/Merged");
        if (const auto why = compile(kJavaStub, root_ + "/tools/java", false)) GTEST_SKIP() << *why;
        image_ = makeImage();
    }

    static void write(const std::string& path, const std::string& text, bool executable) {
        std::ofstream(path) << text;
        fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    }

    std::optional<std::string> compile(const char* source, const std::string& program, bool isStatic) {
        const std::string file = program + ".c";
        write(file, source, false);
        std::vector<std::string> command{"cc", "-O1", "-o", program, file};
        if (isStatic) command.insert(command.begin() + 1, "-static");
        const auto built = testkit::runCommand(command, 60s);
        if (built.exitCode != 0) return "cannot compile a C program: " + built.output;
        return std::nullopt;
    }

    // The AppImage (its entry point the reporter) named by the rule, and the same image in the
    // app's folder, which the rule names (as a user picks the folder that holds it); empty
    // where this machine cannot make one.
    std::string makeImage() {
        const std::string content = root_ + "/image";
        fs::create_directories(content);
        write(content + "/AppRun", std::string("#!") + kFormsPython + "\n" + kFormsReporter, true);
        const std::string image = root_ + "/Foo.AppImage";
        if (testsupport::makeImageApp(content, image, root_)) return {};
        fs::copy_file(image, app_ + "/Foo.AppImage");
        fs::permissions(app_ + "/Foo.AppImage", fs::perms::owner_all);
        return image;
    }

    std::vector<Row> rows() const {
        const std::string code = kFormsReporter;
        std::vector<Row> rows = {
            {"a script by its path", {app_ + "/run.py"}, root_, app_},
            {"a script whose line calls env", {app_ + "/envrun"}, root_, app_},
            {"a script by ../App", {"../App/run.py"}, root_ + "/Other", app_},
            {"a script by a relative path from outside its bundle", {"App/run.py"}, root_, app_},
            {"a script by a link in another folder of programs", {root_ + "/vendor/bin/tool"}, root_, app_},
            {"a script by a link made just before it ran", {root_ + "/vendor/bin/late"}, root_, app_},
            {"a script through a folder that is a link (as /sbin for /usr/sbin)", {root_ + "/Merged/run.py"}, root_, app_},
            {"a script by a path with //", {root_ + "//App//run.py"}, root_, app_},
            {"a script by a path with /./", {root_ + "/./App/./run.py"}, root_, app_},
            {"a script by a path with ..", {root_ + "/Other/../App/run.py"}, root_, app_},
            {"a program of the bundle through the loader, with more than 8 words",
             {kFormsLoader, "--inhibit-cache", "--argv0", "py", "--library-path", "/nonexistent", "--inhibit-rpath", "",
              app_ + "/python3", root_ + "/outside/report.py"},
             root_, app_},
            {"python3 main.py", {kFormsPython, "-u", "main.py"}, app_, app_},
            {"sh -c", {"/bin/sh", "-c", std::string(kFormsPython) + " App/main.py"}, root_, app_},
            {"java -jar", {root_ + "/tools/java", "-Xmx1m", "-jar", app_ + "/app.jar"}, root_, app_},
            {"a virtual environment's python given the app's script", {app_ + "/venv/bin/python", app_ + "/main.py"}, root_, app_},
            {"what a pinned script starts", {app_ + "/runner.sh"}, root_, app_},
            {"a virtual environment's python given code", {app_ + "/venv/bin/python", "-c", code}, root_, ""},
            {"a script of no bundle", {root_ + "/outside/lone.py"}, root_, ""},
            {"the system's python given a file of no bundle", {kFormsPython, root_ + "/outside/report.py"}, root_, ""},
            {"the system's python given code", {kFormsPython, "-c", code}, root_, ""},
        };
        if (!image_.empty()) {
            rows.push_back({"an AppImage", {image_}, root_, image_});
            rows.push_back({"an AppImage in the pinned folder", {app_ + "/Foo.AppImage"}, root_, app_});
            rows.push_back({"an AppImage in the pinned folder, extracted and run",
                            {"/usr/bin/env", "APPIMAGE_EXTRACT_AND_RUN=1", app_ + "/Foo.AppImage"}, root_, app_});
        }
        return rows;
    }

    struct Running {
        Row row;
        std::string ready, go, out, done, log;
        std::unique_ptr<testkit::ChildProcess> process;
    };

    Running start(const Row& row, const std::string& tag, bool go) {
        Running running{row, tag + ".ready", tag + ".go", tag + ".out", tag + ".done", tag + ".log", nullptr};
        if (go) std::ofstream{running.go};
        std::vector<std::string> argv{"/usr/bin/env",
                                      "-C",
                                      row.folder,
                                      "PATH=/usr/bin:/bin",
                                      "TMPDIR=" + root_,
                                      "VL_READY=" + running.ready,
                                      "VL_GO=" + running.go,
                                      "VL_OUT=" + running.out,
                                      "VL_DONE=" + running.done};
        argv.insert(argv.end(), row.argv.begin(), row.argv.end());
        running.process = std::make_unique<testkit::ChildProcess>(argv, testkit::ChildOptions{running.log, true});
        return running;
    }

    static bool waitFor(const std::string& file, std::chrono::seconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!fs::exists(file)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // The bundle the process's socket was recorded under, once placed: "" for none.
    static std::string placed(platform::PinnedProcesses& records, const Running& running) {
        if (!waitFor(running.out)) return "(no socket: " + testkit::fileText(running.log) + ")";
        std::uint64_t cookie = 0;
        pid_t pid = 0;
        std::istringstream(testkit::fileText(running.out)) >> cookie >> pid;
        const auto read = testsupport::recordOfSocket(records, pid, cookie);
        if (!read.found) return "(socket not found)";
        if (!read.owner) return "";
        const auto place = records.placed(*read.owner, true);
        if (!place) return "(unknown)";
        return place->kind == platform::SocketOwner::Kind::pinned ? place->bundle : std::string();
    }

    // Runs every row, started before the pin (`afterPin` false) or after it; what differs from
    // the table, empty for nothing.
    std::string runRows(platform::PinnedProcesses& records, bool afterPin) {
        const std::vector<platform::PinnedBundle> bundles = {{app_, 0}, {image_.empty() ? app_ : image_, 0}};
        const std::string late = root_ + "/vendor/bin/late";
        std::error_code error;
        fs::remove(late, error);
        if (afterPin && !records.pin(bundles).empty()) return "the bundles were not pinned";
        fs::create_symlink(app_ + "/run.py", late);
        std::vector<Running> runs;
        int index = 0;
        for (const auto& row : rows())
            runs.push_back(start(row, root_ + (afterPin ? "/after-" : "/before-") + std::to_string(index++), afterPin));
        std::string failures;
        if (!afterPin) {
            for (const auto& run : runs)
                if (!waitFor(run.ready)) failures += run.row.what + ": never ready; ";
            if (!records.pin(bundles).empty()) return "the bundles were not pinned";
            for (const auto& run : runs) std::ofstream{run.go};
        }
        for (const auto& run : runs) {
            // A look at running processes that outlasts pin()'s wait goes on on its own, and
            // records a socket made before it entered the process as it does: a row to be
            // pinned is read again a while (on a slow machine the look takes seconds).
            std::string bundle = placed(records, run);
            const auto patience = std::chrono::steady_clock::now() + 20s;
            while (bundle.empty() && !run.row.bundle.empty() && std::chrono::steady_clock::now() < patience) {
                std::this_thread::sleep_for(200ms);
                bundle = placed(records, run);
            }
            if (bundle != run.row.bundle)
                failures += run.row.what + ": " + (bundle.empty() ? "not pinned" : bundle) + "; ";
        }
        for (auto& run : runs) {
            std::ofstream{run.done};
            run.process->waitForExit(5s);
            run.process->stop();
        }
        return failures;
    }

    testkit::TemporaryFolder folder_;
    std::string root_, app_, image_;
};

TEST_F(CommandFormsPlaceTest, EachFormIsTheSameAppAtExecAndToTheLookAtRunningProcesses) {
    const std::string bpfFolder = folder_.file("bpf");
    const std::string result = testsupport::inOwnNamespaces(bpfFolder, [&]() -> std::string {
        std::string failures;
        for (const bool afterPin : {true, false}) {
            auto loaded = platform::PinnedProcesses::load(kTagMark, kExemptMark);
            if (auto* why = std::get_if<std::string>(&loaded)) return "the kernel programs did not load: " + *why;
            auto records = std::move(std::get<0>(loaded));
            if (auto differs = runRows(*records, afterPin); !differs.empty())
                failures += std::string(afterPin ? "started after the pin: " : "running at the pin: ") + differs;
        }
        // The images the runtime mounted (in the test's folder, seen in this namespace only).
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(root_, error))
            if (entry.path().filename().string().starts_with(".mount_Foo")) ::umount2(entry.path().c_str(), MNT_DETACH);
        return failures.empty() ? "ok" : failures;
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
    if (image_.empty())
        std::cout << "[          ] no AppImage rows: mksquashfs, squashfuse, unsquashfs or /dev/fuse missing\n";
}

}  // namespace
}  // namespace vorlane
