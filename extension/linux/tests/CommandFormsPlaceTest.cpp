// Which app a process is, for each command form an app is started by: one table, each row run
// twice, in a network and mount namespace of the test's own with the kernel programs loaded:
// - started after its bundle is pinned: the kernel's exec hook places it, and the kernel's open
//   hook what the exec hook could not (a file named on an interpreter's command line) as the
//   interpreter opens that file; where this kernel refuses the open hook, the daemon does;
// - running when its bundle is pinned: the look at running processes places it.
// Both must give the row's answer (pinned to its bundle, or not pinned), read from the owner
// record of a socket the process makes once it was placed, and started after the pin, each row
// says which of them must have placed it (the record tells), so that a place the kernel no
// longer makes itself fails the row. The rows spell the app's file in every way a user or a
// launcher does: links from elsewhere, a folder reached through a link, "//", "/./", "..",
// relative paths from inside and outside the bundle, env, the dynamic loader (also given an
// interpreter), an interpreter named on the command line, sh -c, busybox sh, java -jar, a
// virtual environment's python, an AppImage named by the rule and one in the pinned folder
// (mounted, or extracted and run: what it starts from its image is the app's).
#include <bpf/bpf.h>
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
#include "platform/CommandForms.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/divert/PinnedProcesses.h"
#include "testkit/Eventually.h"
#include "testkit/FileFacts.h"
#include "testkit/Subprocess.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kFormsPython = "/usr/bin/python3";
constexpr const char* kFormsLoader = "/lib64/ld-linux-x86-64.so.2";
constexpr const char* kBusybox = "/bin/busybox";

// The app's own code: says it is ready, waits for the word to go, makes a socket, writes its
// cookie, and stays until it is told it is done.
constexpr const char* kFormsReporter = R"(import os, socket, time
def wait(name):
    while not os.path.exists(os.environ[name]):
        time.sleep(0.05)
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
// program's name and its arguments, and this one runs no code of the jar; it opens the jar by
// the name it was given, as java's launcher does to read its manifest.
constexpr const char* kJavaStub = R"(#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
static void wait_for(const char *name) { while (access(getenv(name), F_OK) != 0) usleep(50000); }
int main(int argc, char **argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "-jar") == 0) {
            int jar = open(argv[i + 1], O_RDONLY);
            char byte;
            if (jar < 0 || read(jar, &byte, 1) != 1) return 127;
            close(jar);
        }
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

// What places a row's process when it is started after the pin: the kernel at its exec, or the
// kernel as its interpreter opens the file it was given (where this kernel refuses that hook:
// the daemon). A process placed in no bundle by the kernel leaves no record either way.
enum class Via { exec, open };

struct Row {
    std::string what;
    std::vector<std::string> argv;
    std::string folder;  // its working folder
    std::string bundle;  // the bundle it is pinned to; empty: none
    Via via = Via::exec;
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
        // A shell script given to a shell, which starts the reporter.
        write(app_ + "/job.sh", std::string(kFormsPython) + " " + root_ + "/outside/report.py\n", false);
        write(app_ + "/app.jar", "not a jar: the stub reads none of it\n", false);
        write(root_ + "/outside/report.py", kFormsReporter, false);
        write(root_ + "/outside/lone.py", std::string("#!") + kFormsPython + "\n" + kFormsReporter, true);
        fs::copy_file(fs::canonical(kFormsPython), app_ + "/python3");
        fs::permissions(app_ + "/python3", fs::perms::owner_all);
        fs::create_symlink(kFormsPython, app_ + "/venv/bin/python");
        fs::create_symlink(app_ + "/run.py", root_ + "/vendor/bin/tool");
        fs::create_symlink(app_, root_ + "/Merged");
        if (const auto why = compile(kJavaStub, root_ + "/tools/java", false)) GTEST_SKIP() << *why;
        if (fs::exists(kBusybox)) fs::create_symlink(kBusybox, root_ + "/tools/sh");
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
             root_, app_, Via::open},
            {"the loader given the system's python and the app's script", {kFormsLoader, kFormsPython, "App/main.py"},
             root_, app_, Via::open},
            {"python3 main.py", {kFormsPython, "-u", "main.py"}, app_, app_, Via::open},
            {"python3 ./main.py from inside", {kFormsPython, "./main.py"}, app_, app_, Via::open},
            {"python3 ../App/main.py", {kFormsPython, "../App/main.py"}, root_ + "/Other", app_, Via::open},
            {"sh -c", {"/bin/sh", "-c", std::string(kFormsPython) + " App/main.py"}, root_, app_, Via::open},
            {"java -jar", {root_ + "/tools/java", "-Xmx1m", "-jar", app_ + "/app.jar"}, root_, app_, Via::open},
            {"a virtual environment's python given the app's script", {app_ + "/venv/bin/python", app_ + "/main.py"}, root_,
             app_, Via::open},
            {"what a pinned script starts", {app_ + "/runner.sh"}, root_, app_, Via::open},
            {"a shell given the app's script, which runs a program of no bundle", {"/bin/bash", "App/job.sh"}, root_, app_,
             Via::open},
            {"a virtual environment's python given code", {app_ + "/venv/bin/python", "-c", code}, root_, ""},
            {"a script of no bundle", {root_ + "/outside/lone.py"}, root_, ""},
            {"the system's python given a file of no bundle", {kFormsPython, root_ + "/outside/report.py"}, root_, "",
             Via::open},
            {"the system's python given code", {kFormsPython, "-c", code}, root_, ""},
        };
        if (fs::exists(kBusybox)) {
            rows.push_back({"busybox sh given the app's script", {kBusybox, "sh", "App/job.sh"}, root_, app_, Via::open});
            rows.push_back({"busybox through a link named sh", {root_ + "/tools/sh", "-e", "App/job.sh"}, root_, app_, Via::open});
        }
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

    // The bundle the process's socket was recorded under, once placed ("" for none), and what
    // placed it: "at exec", "at open" or "by the daemon" ("by the kernel" for none, which
    // leaves no record wherever the kernel decided it).
    static std::pair<std::string, std::string> placed(platform::PinnedProcesses& records, const Running& running) {
        if (!waitFor(running.out)) return {"(no socket: " + testkit::fileText(running.log) + ")", ""};
        std::uint64_t cookie = 0;
        pid_t pid = 0;
        std::istringstream(testkit::fileText(running.out)) >> cookie >> pid;
        const auto read = testsupport::recordOfSocket(records, pid, cookie);
        if (!read.found) return {"(socket not found)", ""};
        if (!read.owner) return {"", "by the kernel"};
        const auto place = records.placed(*read.owner, true);
        if (!place) return {"(unknown)", ""};
        using Decision = platform::SocketOwner::Decision;
        const std::string by = place->decision == Decision::exec   ? "at exec"
                               : place->decision == Decision::open ? "at open"
                                                                   : "by the daemon";
        return {place->kind == platform::SocketOwner::Kind::pinned ? place->bundle : std::string(), by};
    }

    // What must have placed a row's process started after the pin, on this kernel; empty: the
    // daemon, placing it in none, may have done so before its socket was made, or after.
    static std::string placer(const Row& row, const platform::PinnedProcesses& records) {
        if (row.bundle.empty()) return row.via == Via::open && records.opensUnfollowed() ? "" : "by the kernel";
        if (row.via == Via::exec) return "at exec";
        return records.opensUnfollowed() ? "by the daemon" : "at open";
    }

    // Runs every row, started before the pin (`afterPin` false) or after it; what differs from
    // the table, empty for nothing. `pins` holds the programs' maps.
    std::string runRows(platform::PinnedProcesses& records, const std::string& pins, bool afterPin) {
        const std::vector<platform::PinnedBundle> bundles = {{app_, 0}, {image_.empty() ? app_ : image_, 0}};
        const std::string late = root_ + "/vendor/bin/late";
        std::error_code error;
        fs::remove(late, error);
        if (afterPin && !records.pin(bundles).empty()) return "the bundles were not pinned";
        fs::create_symlink(app_ + "/run.py", late);
        std::vector<Running> runs;
        std::string failures;
        const auto check = [&](const Running& run) {
            const auto [bundle, by] = placed(records, run);
            if (bundle != run.row.bundle)
                failures += run.row.what + ": " + (bundle.empty() ? "not pinned" : bundle) + "; ";
            else if (afterPin && !placer(run.row, records).empty() && by != placer(run.row, records))
                failures += run.row.what + ": placed " + by + ", not " + placer(run.row, records) + "; ";
        };
        int index = 0;
        for (const auto& row : rows()) {
            runs.push_back(start(row, root_ + (afterPin ? "/after-" : "/before-") + std::to_string(index++), afterPin));
            // Started after the pin, one at a time: each is placed as it starts, by whichever
            // placed it first (a machine busy with many starts at once could leave the kernel's
            // open hook behind the daemon, which places what the hook has not within seconds).
            if (afterPin) check(runs.back());
        }
        if (!afterPin) {
            for (const auto& run : runs)
                if (!waitFor(run.ready)) failures += run.row.what + ": never ready; ";
            if (!records.pin(bundles).empty()) return "the bundles were not pinned";
            // The look at running processes may go on after pin() returned (it gives up waiting
            // for it after a few seconds, which a slow machine may take): each process of a
            // bundle is waited for in the kernel's table before it is told to go on.
            const platform::UniqueFd table(bpf_obj_get((pins + "/processes").c_str()));
            for (const auto& run : runs) {
                // The row's process, or the one it started (a shell given a command line).
                const auto entered = [&] {
                    platform::pinned::process_entry entry{};
                    for (auto pid : processAndChildren(run.process->pid()))
                        if (bpf_map_lookup_elem(table.get(), &pid, &entry) == 0) return true;
                    return false;
                };
                if (!run.row.bundle.empty() && !testkit::eventually(entered, 60s)) failures += run.row.what + ": never entered; ";
            }
            for (const auto& run : runs) std::ofstream{run.go};
            for (const auto& run : runs) check(run);
        }
        for (auto& run : runs) {
            std::ofstream{run.done};
            run.process->waitForExit(5s);
            run.process->stop();
        }
        return failures;
    }

    // A process and its children, by their ids.
    static std::vector<std::uint32_t> processAndChildren(pid_t pid) {
        std::vector<std::uint32_t> pids{static_cast<std::uint32_t>(pid)};
        std::istringstream children(testkit::fileText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
        for (std::uint32_t child = 0; children >> child;) pids.push_back(child);
        return pids;
    }

    testkit::TemporaryFolder folder_;
    std::string root_, app_, image_;
};

TEST_F(CommandFormsPlaceTest, EachFormIsTheSameAppAtExecAndToTheLookAtRunningProcesses) {
    const std::string bpfFolder = folder_.file("bpf");
    const std::string result = testsupport::inOwnNamespaces(bpfFolder, [&]() -> std::string {
        std::string failures;
        for (const bool afterPin : {true, false}) {
            const std::string pins = bpfFolder + (afterPin ? "/after" : "/before");
            auto loaded = testsupport::loadIn(pins);
            if (auto* why = std::get_if<std::string>(&loaded)) return "the kernel programs did not load: " + *why;
            auto records = std::move(std::get<0>(loaded));
            if (auto differs = runRows(*records, pins, afterPin); !differs.empty())
                failures += std::string(afterPin ? "started after the pin: " : "running at the pin: ") + differs;
            if (afterPin) {
                // The kernel's own counts agree (other processes of the machine may add to them).
                std::size_t atOpen = 0;
                for (const auto& row : rows()) atOpen += row.via == Via::open ? 1 : 0;
                const auto decisions = records->decisions();
                if (records->opensUnfollowed() ? decisions.decidedAtOpen != 0 : decisions.decidedAtOpen < atOpen)
                    failures += "the kernel counted " + std::to_string(decisions.decidedAtOpen) + " execs decided at open; ";
                if (decisions.placedAtExec == 0) failures += "the kernel counted no exec placed at once; ";
            }
            records.reset();
            if (const auto error = platform::PinnedProcesses::unpin(pins)) failures += "not unpinned: " + *error + "; ";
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

// The kernel reads an exec's arguments by the table it is given, as the C++ table does: for each
// command line, the name whose file the kernel awaits (for a loader given an interpreter, both
// names) is the one CommandForms names, and an exec whose arguments name no file is decided at
// once. The programs are a stub that waits, copied under each form's name (a form is known by
// its file's name); no file they name needs to exist. Runs on every kernel: the exec hook alone
// reads the arguments.
TEST(CommandFormsKernelTest, TheKernelReadsEachCommandLineAsTheTableDoes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    testkit::TemporaryFolder folder;
    const std::string tools = folder.file("tools");
    fs::create_directories(tools);
    // It says it runs (its exec is over by then, the exec hook's work with it), and waits.
    std::ofstream(tools + "/stub.c") << "#include <unistd.h>\nint main(void) { write(1, \"ready\\n\", 6); pause(); return 0; }\n";
    const auto built = testkit::runCommand({"cc", "-O1", "-o", tools + "/stub", tools + "/stub.c"}, 60s);
    if (built.exitCode != 0) GTEST_SKIP() << "cannot compile a C program: " << built.output;
    using Line = std::vector<std::string>;
    const std::vector<Line> lines = {
        {"python3", "/opt/app/main.py", "--flag"}, {"python3", "-u", "-X", "dev", "-W", "ignore", "main.py"},
        {"python3", "-Wignore", "-uB", "../App/run.py"}, {"python3", "--check-hash-based-pycs", "always", "main.py"},
        {"python3", "--", "-odd.py"}, {"python3", "-c", "import app", "/opt/app/main.py"}, {"python3", "-uc", "x"},
        {"python3", "-m", "app", "main.py"}, {"python3", "-mapp"}, {"python3", "-"}, {"python3"}, {"python3", "-u"},
        {"python3", ""}, {"python3.11", "./main.py"},
        {"perl", "-w", "/opt/app/tool.pl"}, {"perl", "-I", "lib", "-MData::Dumper", "tool.pl"}, {"perl", "-le", "print 1"},
        {"perl", "-0777", "-ne", "print"}, {"perl", "-l012", "tool.pl"}, {"perl", "-0x1F", "tool.pl"}, {"perl", "-i.bak", "-pe", "s/a/b/"},
        {"ruby", "-I", "lib", "-W:no-deprecated", "app.rb"}, {"ruby", "-e", "puts 1"}, {"ruby", "--encoding", "utf-8", "app.rb"},
        {"node", "--require", "./setup", "--inspect=9229", "app.js"}, {"nodejs", "-r", "./setup", "app.js"},
        {"node", "--eval=1+1"}, {"node", "-p", "1"}, {"node", "--title=x", "app.js"},
        {"sh", "/opt/app/run.sh", "x"}, {"bash", "-e", "-o", "pipefail", "run.sh"}, {"bash", "--login", "--rcfile", "/etc/x", "run.sh"},
        {"sh", "-c", "exec /opt/app/bin/app", "app"}, {"dash", "-ec", "cd /opt/app && ./run"}, {"bash", "+o", "posix", "-c", "x"},
        {"bash", "+o", "posix", "run.sh"}, {"bash", "-s", "x"}, {"bash", "-i"}, {"sh", "-c"}, {"sh", "-", "x"}, {"sh", "--", "-c.sh"},
        {"java", "-jar", "/opt/app/app.jar", "x"}, {"java", "-Xmx1g", "-cp", "lib/*", "-Dx=y", "-jar", "app.jar"},
        {"java", "-cp", "app.jar", "com.example.Main"}, {"java", "-m", "app/com.example.Main"}, {"java", "--module=app/Main"},
        {"java", "Hello.java"}, {"java", ".java"},
        {"ld-linux-x86-64.so.2", "/opt/app/app", "--flag"},
        {"ld-linux-x86-64.so.2", "--library-path", "/opt/app/lib", "--inhibit-cache", "--preload", "libx.so", "--argv0", "renamed", "bin/app", "x"},
        {"ld-linux-x86-64.so.2", "--inhibit-rpath", "", "bin/app"}, {"ld-linux-x86-64.so.2", "--", "--odd-name"},
        {"ld-linux-x86-64.so.2", "--list"}, {"ld-linux-x86-64.so.2", "/usr/bin/python3", "main.py"},
        {"ld-linux-x86-64.so.2", "--argv0", "py", "/usr/bin/python3.11", "-u", "../App/main.py"},
        {"ld-linux-x86-64.so.2", "/usr/bin/python3", "-c", "import app"}, {"ld-linux-x86-64.so.2", "/bin/bash", "-c", "run"},
        {"ld-linux-x86-64.so.2", "/usr/bin/env", "python3", "main.py"}, {"ld-linux-x86-64.so.2", "/bin/busybox", "sh", "run.sh"},
        {"busybox", "sh", "/opt/app/run.sh"}, {"busybox", "ash", "-e", "run.sh"}, {"busybox", "sh", "-c", "x"},
        {"busybox", "/bin/sh", "run.sh"}, {"busybox", "env", "python3", "main.py"}, {"busybox", "wget", "http://x/"},
        {"busybox", "busybox", "sh", "run.sh"}, {"busybox"},
    };
    const std::string bpfFolder = folder.file("bpf");
    const std::string result = testsupport::inOwnNamespaces(bpfFolder, [&]() -> std::string {
        const std::string pins = bpfFolder + "/pins";
        auto loaded = testsupport::loadIn(pins);
        if (auto* why = std::get_if<std::string>(&loaded)) return "the kernel programs did not load: " + *why;
        auto records = std::move(std::get<0>(loaded));
        // Root's execs are looked at once root has a bundle pinned.
        if (!records->pin({{tools, 0}}).empty()) return "no bundle pinned";
        const platform::UniqueFd opening(bpf_obj_get((pins + "/opening").c_str()));
        const platform::UniqueFd processes(bpf_obj_get((pins + "/processes").c_str()));
        const auto hash = [](const std::string& text) { return platform::pinned::wordHash(text.data(), text.size()); };
        std::string failures;
        int index = 0;
        for (const auto& line : lines) {
            // What the table names: the file (and through a loader, the interpreter's file).
            const auto* form = platform::CommandForms::formOf(line.front());
            const auto named = platform::CommandForms::named(*form, line);
            std::vector<std::uint64_t> wanted;
            if (named.kind == platform::CommandForms::Named::Kind::file && !named.text.empty()) {
                wanted.push_back(hash(named.text));
                if (const auto inner = platform::CommandForms::throughLoader(named);
                    inner && inner->kind == platform::CommandForms::Named::Kind::file && !inner->text.empty())
                    wanted.push_back(hash(inner->text));
            }
            // The same program under the form's name, given the line.
            const std::string program = tools + "/" + std::to_string(index++) + "/" + line.front();
            fs::create_directories(fs::path(program).parent_path());
            fs::copy_file(tools + "/stub", program);
            std::vector<std::string> argv{program};
            argv.insert(argv.end(), line.begin() + 1, line.end());
            const std::string said = program + ".out";
            testkit::ChildProcess stub(argv, testkit::ChildOptions{said, false});
            auto pid = static_cast<std::uint32_t>(stub.pid());
            std::string text;
            for (const auto& word : line) text += "'" + word + "' ";
            if (!testkit::eventually([&] { return !testkit::fileText(said).empty(); }, 20s)) return text + "never ran";
            // Placed at once (no entry, or one not undecided), or undecided and awaiting names.
            platform::pinned::process_entry entry{};
            platform::pinned::open_wait wait{};
            const bool seen = bpf_map_lookup_elem(opening.get(), &pid, &wait) == 0;
            const bool undecided = bpf_map_lookup_elem(processes.get(), &pid, &entry) == 0 &&
                                   (entry.flags & platform::pinned::kUndecided);
            std::vector<std::uint64_t> awaited;
            if (seen) {
                awaited.push_back(wait.names[0].name);
                if (wait.flags & platform::pinned::kWaitNested) awaited.push_back(wait.names[1].name);
            }
            if (awaited != wanted) failures += text + "awaits " + std::to_string(awaited.size()) + " names, not the table's; ";
            if (wanted.empty() && undecided) failures += text + "is undecided though it names no file; ";
        }
        return failures.empty() ? "ok" : failures;
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace vorlane
