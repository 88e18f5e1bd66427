// Rules act on the processes of the user who made them, and another user cannot slow the daemon
// down or hide an app from its rule. With a second, unprivileged user (nobody) beside root, in
// network and mount namespaces of the test's own, with the kernel programs loaded:
// - a bundle pinned for nobody pins nobody's processes of it, never root's; the same file pinned
//   for both is each one's own;
// - nobody's processes whose names lead into a file system that never answers (a FUSE mount
//   whose server never replies), and thousands of crafted links of theirs, delay neither the pin
//   (beyond its bound) nor root's pinned app: its connections are placed at once, and a script
//   added to its bundle afterwards is pinned;
// - a user whose process the kernel could not enter (its table full) is held until a look at
//   that user's processes enters them all: another user's apply never lets them go.
#include <bpf/bpf.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "extension/linux/LinuxFlowSource.h"
#include "extension/linux/tests/PinnedNamespaces.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/divert/PinnedProcesses.h"
#include "testkit/FileFacts.h"
#include "testkit/Subprocess.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kUsersPython = "/usr/bin/python3";
constexpr std::uint32_t kNobodyUser = 65534;
constexpr auto kReadableByAll = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;

// For each file named after the first argument, once it exists: makes a UDP socket (kept) and
// adds its mark as a line to the file argv[1].
constexpr const char* kMarkReporter = R"(import os, socket, sys, time
kept = []
for step in sys.argv[2:]:
    while not os.path.exists(step):
        time.sleep(0.01)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    kept.append(s)
    with open(sys.argv[1], 'a') as out:
        out.write(f'{s.getsockopt(socket.SOL_SOCKET, socket.SO_MARK)}\n')
time.sleep(600)
)";

// Makes a UDP socket, writes its cookie and its process to argv[1] and waits to be ended.
constexpr const char* kCookieReporter = R"(import os, socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
cookie = int.from_bytes(s.getsockopt(socket.SOL_SOCKET, 57, 8), 'little')
with open(sys.argv[1] + '.part', 'w') as out:
    out.write(f'{cookie} {os.getpid()}\n')
os.rename(sys.argv[1] + '.part', sys.argv[1])
time.sleep(600)
)";

class PinnedUsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
        if (!fs::exists(kUsersPython)) GTEST_SKIP() << "no python3";
        root_ = fs::canonical(folder_.path()).string();
        fs::permissions(root_, kReadableByAll);
        bundle_ = root_ + "/Shared";
        fs::create_directories(bundle_);
        fs::permissions(bundle_, kReadableByAll);
        fs::copy_file(fs::canonical(kUsersPython), bundle_ + "/python3");
        fs::permissions(bundle_ + "/python3", kReadableByAll);
        reporter_ = root_ + "/report.py";
        std::ofstream(reporter_) << kCookieReporter;
        fs::permissions(reporter_, kReadableByAll);
        outputs_ = root_ + "/out";
        fs::create_directories(outputs_);
        fs::permissions(outputs_, fs::perms::all);
    }

    // Runs `argv` as `user` (root or nobody); its socket's record once it made one: who it was
    // pinned for ("none" when not pinned), or why not told.
    std::string recordOf(platform::PinnedProcesses& records, std::uint32_t user, std::vector<std::string> argv,
                         const std::string& folder = "/") {
        const std::string out = outputs_ + "/" + std::to_string(runs_++);
        argv.push_back(out);
        std::vector<std::string> command{"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                         "--clear-groups", "/usr/bin/env", "-C", folder};
        command.insert(command.end(), argv.begin(), argv.end());
        processes_.push_back(std::make_unique<testkit::ChildProcess>(command));
        for (int i = 0; i < 1500 && !fs::exists(out); ++i) std::this_thread::sleep_for(10ms);
        if (!fs::exists(out)) return "(no socket)";
        std::uint64_t cookie = 0;
        pid_t pid = 0;
        std::istringstream(testkit::fileText(out)) >> cookie >> pid;
        const auto read = testsupport::recordOfSocket(records, pid, cookie);
        if (!read.found) return "(socket not found)";
        if (!read.owner) return "none";
        const auto place = records.placed(*read.owner, true);
        if (!place) return "(unknown)";
        if (place->kind != platform::SocketOwner::Kind::pinned) return "none";
        return "pinned for " + std::to_string(place->user);
    }

    testkit::TemporaryFolder folder_;
    std::string root_, bundle_, reporter_, outputs_;
    int runs_ = 0;
    std::vector<std::unique_ptr<testkit::ChildProcess>> processes_;
};

TEST_F(PinnedUsersTest, AUsersBundlePinsThatUsersProcessesOnly) {
    const std::string result = testsupport::inOwnNamespaces(folder_.file("bpf"), [&]() -> std::string {
        auto loaded = platform::PinnedProcesses::load(kTagMark, kExemptMark);
        if (auto* why = std::get_if<std::string>(&loaded)) return "the kernel programs did not load: " + *why;
        auto records = std::move(std::get<0>(loaded));
        const std::string program = bundle_ + "/python3";
        std::string failures;
        const auto expect = [&](const char* what, const std::string& got, const std::string& wanted) {
            if (got != wanted) failures += std::string(what) + ": " + got + "; ";
        };
        if (!records->pin({{bundle_, kNobodyUser}}).empty()) return "not pinned for nobody";
        expect("nobody's run of nobody's app", recordOf(*records, kNobodyUser, {program, reporter_}), "pinned for 65534");
        expect("root's run of nobody's app", recordOf(*records, 0, {program, reporter_}), "none");
        // By an interpreter named on the command line, placed by the daemon: the same.
        expect("root's python3 given a script of nobody's bundle",
               recordOf(*records, 0, {kUsersPython, "-u", (fs::path(bundle_) / "../report.py").string()}, bundle_), "none");
        if (!records->pin({{bundle_, kNobodyUser}, {bundle_, 0}}).empty()) return "not pinned for both";
        expect("nobody's run of the file both pinned", recordOf(*records, kNobodyUser, {program, reporter_}), "pinned for 65534");
        expect("root's run of the file both pinned", recordOf(*records, 0, {program, reporter_}), "pinned for 0");
        processes_.clear();
        return failures.empty() ? "ok" : failures;
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

// A program that makes a UDP socket once a file (its first argument) exists, writes the socket's
// cookie and whether its exec was made secure (AT_SECURE) to its output, and waits to be ended;
// with "drop", it first gives up the rights its set-ID bits gave it. It writes no file itself:
// as a set-user-ID root copy, any user could make it write one.
constexpr const char* kSetIDReporter = R"(#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <unistd.h>
int main(int argc, char **argv) {
    if (argc < 2) return 2;
    if (argc > 2 && strcmp(argv[2], "drop") == 0) {
        gid_t group = getgid();
        uid_t user = getuid();
        if (setresgid(group, group, group) != 0 || setresuid(user, user, user) != 0) return 3;
    }
    while (access(argv[1], F_OK) != 0) usleep(10000);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    unsigned long long cookie = 0;
    socklen_t length = sizeof cookie;
    getsockopt(s, SOL_SOCKET, SO_COOKIE, &cookie, &length);
    printf("%llu %lu\n", cookie, getauxval(AT_SECURE));
    fflush(stdout);
    pause();
    return 0;
}
)";

// A set-user-ID root program and a set-group-ID one, in a bundle that another user (nobody)
// pinned, run by that user: neither is ever that user's app, whether the kernel places it at
// its exec, the look at running processes places it at the pin, or the user's processes could
// not all be entered (the table full: the rest are held for the daemon to place); also once
// the program gave up the rights its bits gave it. A plain copy in the same bundle is the
// user's app, and one of no bundle is held while the table is full. Where this kernel runs
// 32-bit programs, their copies too (their auxiliary vector, which tells a secure exec, is of
// 32-bit words).
TEST_F(PinnedUsersTest, ASetIDProgramIsNeverPinnedByTheRulesOfTheUserWhoRunsIt) {
    const std::string bundle = root_ + "/SetID", other = root_ + "/Other";
    for (const auto& folder : {bundle, other}) {
        fs::create_directories(folder);
        fs::permissions(folder, kReadableByAll);
    }
    std::ofstream(root_ + "/reporter.c") << kSetIDReporter;
    const auto built = testkit::runCommand({"cc", "-O1", "-o", bundle + "/plain", root_ + "/reporter.c"}, 60s);
    if (built.exitCode != 0) GTEST_SKIP() << "cannot compile a C program: " << built.output;
    for (const auto& [copy, mode] : {std::pair{bundle + "/setuid", 04755}, std::pair{bundle + "/setgid", 02755},
                                     std::pair{other + "/plain", 0755}}) {
        fs::copy_file(bundle + "/plain", copy);
        ASSERT_EQ(::chown(copy.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(copy.c_str(), static_cast<mode_t>(mode)), 0);
    }
    fs::permissions(bundle + "/plain", kReadableByAll);
    const bool narrow = testkit::runCommand({"cc", "-m32", "-static", "-O1", "-o", bundle + "/plain32", root_ + "/reporter.c"},
                                            60s).exitCode == 0 &&
                        testkit::runCommand({bundle + "/plain32"}).exitCode == 2;  // runs, and wants its arguments
    if (narrow) {
        fs::copy_file(bundle + "/plain32", bundle + "/setuid32");
        ASSERT_EQ(::chown((bundle + "/setuid32").c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod((bundle + "/setuid32").c_str(), 04755), 0);
        fs::permissions(bundle + "/plain32", kReadableByAll);
        fs::copy_file(bundle + "/plain32", other + "/plain32");
    } else {
        std::cout << "[          ] no 32-bit copies: this machine cannot build or run 32-bit programs\n";
    }
    int runs = 0;
    struct Run {
        std::string what, go, out;
        std::unique_ptr<testkit::ChildProcess> process;
    };
    // Started as nobody; it makes its socket once `go` exists.
    const auto start = [&](const std::string& what, const std::string& program, bool drop, const std::string& go) {
        Run run{what, go, outputs_ + "/setid" + std::to_string(runs++), nullptr};
        std::vector<std::string> argv{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program, go};
        if (drop) argv.push_back("drop");
        run.process = std::make_unique<testkit::ChildProcess>(argv, testkit::ChildOptions{run.out, false});
        return run;
    };
    const std::string bpfFolder = folder_.file("bpf");
    const std::string result = testsupport::inOwnNamespaces(bpfFolder, [&]() -> std::string {
        const std::string pins = bpfFolder + "/vorlane";
        auto loaded = testsupport::loadIn(pins);
        if (auto* why = std::get_if<std::string>(&loaded)) return "the kernel programs did not load: " + *why;
        auto records = std::move(std::get<0>(loaded));
        std::string failures;
        // What the run's socket was recorded as: "pinned for USER", "none", or "undecided" (held
        // for the daemon, not placed yet).
        const auto recorded = [&](Run& run, bool setID) -> std::string {
            for (int i = 0; i < 1500 && testkit::fileText(run.out).empty(); ++i) std::this_thread::sleep_for(10ms);
            std::uint64_t cookie = 0;
            int secure = -1;
            std::istringstream(testkit::fileText(run.out)) >> cookie >> secure;
            if (cookie == 0) return "(no socket: " + testkit::fileText(run.out) + ")";
            if (setID && secure != 1) return "skip: the set-ID bits took no effect here (a file system mounted nosuid)";
            const auto read = testsupport::recordOfSocket(*records, run.process->pid(), cookie);
            if (!read.found) return "(socket not found)";
            if (!read.owner) return "none";
            const auto& record = read.owner;
            if (record->kind == platform::SocketOwner::Kind::undecided) return "undecided";
            const auto place = records->placed(*record, true);
            if (!place) return "(unknown)";
            return place->kind == platform::SocketOwner::Kind::pinned ? "pinned for " + std::to_string(place->user) : "none";
        };
        struct Case {
            const char* what;
            std::string program;
            bool drop;
            const char* wanted;
            const char* whileFull;  // with the user's processes not all entered
        };
        std::vector<Case> cases = {
            {"the plain copy", bundle + "/plain", false, "pinned for 65534", "pinned for 65534"},
            {"the set-user-ID copy", bundle + "/setuid", false, "none", "none"},
            {"the set-group-ID copy", bundle + "/setgid", false, "none", "none"},
            {"the set-user-ID copy, its rights given up", bundle + "/setuid", true, "none", "none"},
            {"the set-group-ID copy, its rights given up", bundle + "/setgid", true, "none", "none"},
            {"a copy of no bundle", other + "/plain", false, "none", "undecided"},
        };
        if (narrow) {
            cases.push_back({"the 32-bit plain copy", bundle + "/plain32", false, "pinned for 65534", "pinned for 65534"});
            cases.push_back({"the 32-bit set-user-ID copy, its rights given up", bundle + "/setuid32", true, "none", "none"});
            cases.push_back({"a 32-bit copy of no bundle", other + "/plain32", false, "none", "undecided"});
        }
        // Running before the pin: the look at running processes places them.
        const std::string goBefore = root_ + "/go-before";
        std::vector<Run> before;
        for (const auto& c : cases) before.push_back(start(c.what, c.program, c.drop, goBefore));
        std::this_thread::sleep_for(500ms);
        if (!records->pin({{bundle, kNobodyUser}}).empty()) return "not pinned for nobody";
        std::ofstream{goBefore};
        for (std::size_t i = 0; i < before.size(); ++i) {
            const auto got = recorded(before[i], cases[i].program.find("/setuid") != std::string::npos ||
                                                     cases[i].program.find("/setgid") != std::string::npos);
            if (got.starts_with("skip: ")) return got;
            if (got != cases[i].wanted) failures += std::string("running at the pin, ") + cases[i].what + ": " + got + "; ";
        }
        // Started after it: the kernel places them at their exec; and again while the user's
        // processes could not all be entered (the count the kernel raises when its table is full).
        for (const bool full : {false, true}) {
            if (full) {
                const platform::UniqueFd overflows(bpf_obj_get((pins + "/overflows").c_str()));
                const std::uint64_t missed = 1000;
                if (!overflows || bpf_map_update_elem(overflows.get(), &kNobodyUser, &missed, BPF_ANY) != 0)
                    return "the table's count not raised";
            }
            for (const auto& c : cases) {
                auto run = start(c.what, c.program, c.drop, goBefore);
                const auto got = recorded(run, false);
                if (got != (full ? c.whileFull : c.wanted))
                    failures += std::string(full ? "while the table was full, " : "started after the pin, ") + c.what + ": " + got + "; ";
            }
        }
        before.clear();
        records.reset();
        return failures.empty() ? "ok" : failures;
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

TEST_F(PinnedUsersTest, AnotherUsersStalledFilesAndLinksNeitherDelayNorHideAnApp) {
    // Root's app: a folder with its script. Nobody's: a bundle of their own, thousands of links
    // in a folder of theirs, and processes whose names lead into a mount that never answers.
    const std::string app = root_ + "/App";
    fs::create_directories(app);
    std::ofstream(app + "/main.py") << kCookieReporter;
    const std::string links = root_ + "/links";
    fs::create_directories(links);
    for (int i = 0; i < 17000; ++i) fs::create_symlink(app + "/main.py", links + "/l" + std::to_string(i));
    fs::permissions(links, kReadableByAll);
    const std::string stalled = root_ + "/stalled";
    fs::create_directories(stalled);
    fs::permissions(stalled, kReadableByAll);
    const std::string result = testsupport::inOwnNamespaces(folder_.file("bpf"), [&]() -> std::string {
        // A FUSE mount whose server never replies: every lookup in it waits until the
        // connection ends (its descriptor closed, below).
        platform::UniqueFd server(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
        if (!server) return "skip: no /dev/fuse";
        const std::string options = "fd=" + std::to_string(server.get()) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
        if (::mount("stall", stalled.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) return "skip: no FUSE mount";
        auto loaded = platform::PinnedProcesses::load(kTagMark, kExemptMark);
        if (auto* why = std::get_if<std::string>(&loaded)) return "the kernel programs did not load: " + *why;
        auto records = std::move(std::get<0>(loaded));
        std::string failures;
        // Nobody's program that never gets past opening its script, running at the pin.
        processes_.push_back(std::make_unique<testkit::ChildProcess>(std::vector<std::string>{
            "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kUsersPython, stalled + "/tool.py"}));
        std::this_thread::sleep_for(300ms);
        const auto started = std::chrono::steady_clock::now();
        if (!records->pin({{app, 0}, {bundle_, kNobodyUser}}).empty()) return "not pinned";
        const auto pinning = std::chrono::steady_clock::now() - started;
        if (pinning > 6s) failures += "the pin waited for the other user's processes; ";
        // And one started after it: its exec waits for the daemon, on nobody's worker.
        processes_.push_back(std::make_unique<testkit::ChildProcess>(std::vector<std::string>{
            "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kUsersPython, stalled + "/other.py"}));
        std::this_thread::sleep_for(300ms);
        // Root's app, started through its interpreter (placed by the daemon), and a script
        // added to its bundle now: each placed at once, pinned.
        const auto placing = std::chrono::steady_clock::now();
        const std::string byInterpreter = recordOf(*records, 0, {kUsersPython, "main.py"}, app);
        if (byInterpreter != "pinned for 0") failures += "root's python3 main.py: " + byInterpreter + "; ";
        std::ofstream(app + "/late.py") << "#!" << kUsersPython << "\n" << kCookieReporter;
        fs::permissions(app + "/late.py", fs::perms::owner_all);
        const std::string late = recordOf(*records, 0, {app + "/late.py"});
        if (late != "pinned for 0") failures += "a script added to root's app: " + late + "; ";
        if (std::chrono::steady_clock::now() - placing > 5s) failures += "root's app waited for the other user; ";
        // The stalled mount gives up: nobody's reads end, and their worker with them.
        server.reset();
        ::umount2(stalled.c_str(), MNT_DETACH);
        processes_.clear();
        records.reset();
        return failures.empty() ? "ok" : failures;
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

// Nobody's app starts while the kernel's table of processes is full (filled by hand here: this
// machine's largest process id may be far below what a desktop has): the kernel could not enter
// it, so each of nobody's processes without an entry is held (its sockets tagged, for the daemon
// to place), the app's and any other. Root then applies rules of its own: nobody's stay held.
// Only once the table has room and a look at nobody's processes entered them all are they let
// go: the app's sockets are tagged by its own entry, another program's are not.
TEST_F(PinnedUsersTest, AUserHeldForAFullTableStaysHeldThroughAnotherUsersApply) {
    const std::string script = root_ + "/held.py";
    std::ofstream(script) << kMarkReporter;
    fs::permissions(script, kReadableByAll);
    const std::string pins = folder_.file("bpf") + "/vorlane";
    const std::string marks = outputs_ + "/marks", steps = outputs_ + "/step";
    const std::string rootApp = root_ + "/RootApp";
    fs::create_directories(rootApp);
    const std::string result = testsupport::inOwnNamespaces(folder_.file("bpf"), [&]() -> std::string {
        auto loaded = testsupport::loadIn(pins);
        if (auto* why = std::get_if<std::string>(&loaded)) return "the kernel programs did not load: " + *why;
        auto records = std::move(std::get<0>(loaded));
        if (!records->pin({{bundle_, kNobodyUser}}).empty()) return "not pinned for nobody";
        const platform::UniqueFd table(bpf_obj_get((pins + "/processes").c_str()));
        if (!table) return "no process table pinned";
        // Filled with processes that cannot exist (beyond the largest process id).
        const platform::pinned::process_entry none{};
        std::vector<std::uint32_t> fakes;
        for (std::uint32_t fake = 0x40000000; bpf_map_update_elem(table.get(), &fake, &none, BPF_NOEXIST) == 0; ++fake)
            fakes.push_back(fake);
        std::string failures;
        const auto expect = [&](const std::string& what, const std::string& got, const std::string& wanted) {
            if (got != wanted) failures += what + ": mark " + got + "; ";
        };
        processes_.push_back(std::make_unique<testkit::ChildProcess>(std::vector<std::string>{
            "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", bundle_ + "/python3", script, marks,
            steps + "1", steps + "2", steps + "3"}));
        // The mark of the app's next socket, told to make it.
        const auto appMark = [&](int step) -> std::string {
            std::ofstream(steps + std::to_string(step)).close();
            for (int tries = 0; tries < 1500; ++tries) {
                const auto lines = testkit::fileText(marks);
                if (static_cast<int>(std::count(lines.begin(), lines.end(), '\n')) >= step) {
                    std::istringstream in(lines);
                    std::string line;
                    for (int i = 0; i < step; ++i) std::getline(in, line);
                    return line;
                }
                std::this_thread::sleep_for(10ms);
            }
            return "(none)";
        };
        // The mark of a socket of a program of nobody's that no rule names.
        const auto otherMark = [&] {
            const auto run = testkit::runCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kUsersPython,
                                                  "-c",
                                                  "import socket\n"
                                                  "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                                  "print(s.getsockopt(socket.SOL_SOCKET, socket.SO_MARK))\n"},
                                                 30s);
            return run.output.empty() ? std::string("(none)") : run.output.substr(0, run.output.find('\n'));
        };
        const std::string tag = std::to_string(kTagMark);
        expect("the app while the table is full", appMark(1), tag);
        expect("another program of nobody's while the table is full", otherMark(), tag);
        if (!records->pin({{bundle_, kNobodyUser}, {rootApp, 0}}).empty()) return "root's rules were not pinned";
        expect("the app after root's apply", appMark(2), tag);
        expect("another program of nobody's after root's apply", otherMark(), tag);
        for (const auto fake : fakes) bpf_map_delete_elem(table.get(), &fake);
        if (!records->pin({{bundle_, kNobodyUser}, {rootApp, 0}}).empty()) return "not pinned again";
        expect("the app once entered", appMark(3), tag);
        expect("another program of nobody's once the app was entered", otherMark(), "0");
        processes_.clear();
        return failures.empty() ? "ok" : failures;
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

// Nobody's program opens its script in a mount that never answers: the look at it, on nobody's
// worker, waits there still when the kernel programs' object goes, past the while its stop
// gives the work under way. Once the mount gives up, that work runs on to its end: what it
// reads and writes was kept for it, never freed under it (which the address sanitizer of the
// test build would catch, failing the child).
TEST_F(PinnedUsersTest, WorkStalledPastTheStopEndsOnWhatWasKeptForIt) {
    const std::string stalled = root_ + "/stalled";
    fs::create_directories(stalled);
    fs::permissions(stalled, kReadableByAll);
    const std::string result = testsupport::inOwnNamespaces(folder_.file("bpf"), [&]() -> std::string {
        platform::UniqueFd server(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
        if (!server) return "skip: no /dev/fuse";
        const std::string options = "fd=" + std::to_string(server.get()) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
        if (::mount("stall", stalled.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) return "skip: no FUSE mount";
        auto loaded = platform::PinnedProcesses::load(kTagMark, kExemptMark);
        if (auto* why = std::get_if<std::string>(&loaded)) return "the kernel programs did not load: " + *why;
        auto records = std::move(std::get<0>(loaded));
        if (!records->pin({{bundle_, kNobodyUser}}).empty()) return "not pinned";
        // Started after the pin: the kernel cannot place an interpreter given a file, and the
        // daemon's look at it waits on the mount.
        processes_.push_back(std::make_unique<testkit::ChildProcess>(std::vector<std::string>{
            "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kUsersPython, stalled + "/tool.py"}));
        std::this_thread::sleep_for(1s);
        const auto stopping = std::chrono::steady_clock::now();
        records.reset();
        if (std::chrono::steady_clock::now() - stopping > 10s) return "the stop waited for the stalled work";
        // The mount gives up: the look ends, and the work with it.
        server.reset();
        ::umount2(stalled.c_str(), MNT_DETACH);
        processes_.clear();
        std::this_thread::sleep_for(2s);
        return "ok";
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace vorlane
