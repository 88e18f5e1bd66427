// Which sockets of a pinned program carry the tag the divert takes, read from the sockets
// themselves in a network namespace of the test's own: a TCP socket gets it as it connects, by
// every road the kernel has for that (connect, fast open by sendto and by socket option, an IPv6
// socket to an IPv4-mapped address, a socket made by one process and connected by another),
// while the program's own listener and the connections it accepts carry none, so that its server
// answers without the divert. A UDP socket another process made takes the tag as the pinned
// program connects it or sends with it. Sockets made before the program was pinned are tagged
// too (also those with the exempt mark) and lose their binding, save its listener and what that
// accepted.
#include <net/if.h>
#include <cerrno>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "extension/linux/LinuxFlowSource.h"
#include "extension/linux/tests/PinnedNamespaces.h"
#include "platform/linux/SocketAddress.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/divert/PinnedProcesses.h"
#include "platform/linux/tests/InChild.h"
#include "testkit/FileFacts.h"
#include "testkit/Subprocess.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testkit::fileText;

constexpr const char* kSystemPython = "/usr/bin/python3";
// The interface each test's namespace has beside its loopback, and its address.
constexpr const char* kInterface = "vl-tags0";
constexpr const char* kOwnAddress = "192.0.2.1";

// Reports each socket as a line "road mark cookie pid state interface" (state: "open", or
// "shut" when the socket was shut down under it; interface: the index of the one it is bound
// to, 0 for none), and keeps it open (its owner record goes with it).
constexpr const char* kReport = R"(import errno, os, socket, sys, time
SO_COOKIE = 57
SO_BINDTOIFINDEX = 62
kept = []
def report(road, s):
    kept.append(s)
    mark = s.getsockopt(socket.SOL_SOCKET, socket.SO_MARK)
    cookie = int.from_bytes(s.getsockopt(socket.SOL_SOCKET, SO_COOKIE, 8), 'little')
    bound = s.getsockopt(socket.SOL_SOCKET, SO_BINDTOIFINDEX)
    try:
        state = 'shut' if s.recv(1, socket.MSG_DONTWAIT | socket.MSG_PEEK) == b'' else 'open'
    except (BlockingIOError, OSError):
        state = 'open'
    os.write(1, f'{road} {mark} {cookie} {os.getpid()} {state} {bound}\n'.encode())  # one write: two processes report
)";

// Run by the pinned program, which starts the system's own (unpinned) interpreter as its
// helper: each hands the other a socket it made to connect. Both keep their sockets until the
// file argv[3] exists.
constexpr const char* kTagRoadsScript = R"(import subprocess
server = ('127.0.0.1', int(sys.argv[1]))
if len(sys.argv) > 4:
    link = socket.socket(fileno=int(sys.argv[4]))
    _, fds, _, _ = socket.recv_fds(link, 1, 1)
    made = socket.socket(fileno=fds[0])
    made.connect(server)
    report('made-pinned-connected-unpinned', made)
    theirs = socket.socket()
    datagrams = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(2)]
    socket.send_fds(link, [b'x'], [theirs.fileno()] + [d.fileno() for d in datagrams])
    report('unpinned', socket.create_connection(server))
    link.recv(1)
    sys.exit(0)
ours, theirs = socket.socketpair()
helper = subprocess.Popen([sys.argv[2], sys.argv[0], sys.argv[1], sys.argv[2], sys.argv[3], str(theirs.fileno())],
                          pass_fds=[theirs.fileno()])
made = socket.socket()
socket.send_fds(ours, [b'x'], [made.fileno()])
_, fds, _, _ = socket.recv_fds(ours, 1, 3)
given = socket.socket(fileno=fds[0])
given.connect(server)
report('made-unpinned-connected-pinned', given)
datagram = socket.socket(fileno=fds[1])
datagram.connect(server)
report('udp-made-unpinned-connected-pinned', datagram)
datagram = socket.socket(fileno=fds[2])
for outcome in ('first', 'next'):
    try:
        datagram.sendto(b'x', server)
        report(f'udp-made-unpinned-{outcome}-sent', datagram)
    except OSError as error:
        report(f'udp-made-unpinned-{outcome}-refused-{errno.errorcode[error.errno]}', datagram)
report('connect', socket.create_connection(server))
fast = socket.socket()
fast.sendto(b'x', socket.MSG_FASTOPEN, server)
report('sendto-fastopen', fast)
option = socket.socket()
option.setsockopt(socket.IPPROTO_TCP, 30, 1)  # TCP_FASTOPEN_CONNECT
option.connect(server)
option.send(b'x')
report('fastopen-connect', option)
mapped = socket.socket(socket.AF_INET6)
mapped.connect(('::ffff:127.0.0.1', server[1]))
report('ipv4-mapped', mapped)
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen()
report('listener', listener)
client = socket.create_connection(listener.getsockname())
report('client-of-own-listener', client)
accepted, _ = listener.accept()
report('accepted', accepted)
report('udp', socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
os.write(1, b'reported\n')
while not os.path.exists(sys.argv[3]):
    time.sleep(0.02)
ours.send(b'x')
helper.wait()
)";

// Made before the program is pinned; it waits for `go` (argv[3]) after writing `ready`
// (argv[2]). Its listener's port and one connection to it come from the test. Two of its
// sockets are bound to the interface argv[4] as they connect, which gives them the exempt mark.
constexpr const char* kOlder = R"(import os.path
server = ('192.0.2.1', int(sys.argv[1]))
loopback = socket.create_connection(('127.0.0.1', int(sys.argv[1])))
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen()
print('port', listener.getsockname()[1], flush=True)
accepted, _ = listener.accept()
def bound(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, sys.argv[4].encode())
    s.connect(server)
    return s
boundUDP, boundTCP = bound(socket.SOCK_DGRAM), bound(socket.SOCK_STREAM)
report('bound-udp-before-the-pin', boundUDP)
report('bound-tcp-before-the-pin', boundTCP)
unconnected = socket.socket()
connected = socket.create_connection(server)
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
open(sys.argv[2], 'w').close()
while not os.path.exists(sys.argv[3]):
    time.sleep(0.02)
unconnected.connect(server)
for road, s in (('listener', listener), ('accepted', accepted), ('connected-before', connected),
                ('loopback-before', loopback), ('connected-after', unconnected), ('udp', udp),
                ('bound-udp', boundUDP), ('bound-tcp', boundTCP)):
    report(road, s)
)";

// Reports each socket as a line "road mark interface" (the index of the interface it is bound
// to, 0 for none), or "road refused ERROR" where the road failed.
constexpr std::string_view kBoundReport = R"(import os, socket, sys
SO_BINDTOIFINDEX = 62
def report(road, s):
    mark = s.getsockopt(socket.SOL_SOCKET, socket.SO_MARK)
    bound = s.getsockopt(socket.SOL_SOCKET, SO_BINDTOIFINDEX)
    os.write(1, f'{road} {mark} {bound}\n'.encode())
def bind(s, device):
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, device.encode())
def road(name, make):
    try:
        report(name, make())
    except OSError as error:
        os.write(1, f'{name} refused {error.errno}\n'.encode())
)";

// Run as a user without privileges: its sockets bound to the namespace's interface (argv[2]) by
// each road an app has, while a helper (the system's own interpreter, unpinned) makes one bound
// socket for it and one of its own.
constexpr std::string_view kBoundRoads = R"(import subprocess
server = ('127.0.0.1', int(sys.argv[1]))
device = sys.argv[2]
if len(sys.argv) > 4:
    link = socket.socket(fileno=int(sys.argv[4]))
    made = socket.socket()
    bind(made, device)
    socket.send_fds(link, [b'x'], [made.fileno()])
    def unpinned():
        s = socket.socket()
        bind(s, device)
        try:
            s.connect(server)  # its interface has no road to the server: only its mark counts
        except OSError:
            pass
        return s
    road('unpinned-bound', unpinned)
    link.recv(1)
    sys.exit(0)
def bound_then_connected():
    s = socket.socket()
    bind(s, device)
    s.connect(server)
    return s
def connected_then_bound():
    s = socket.create_connection(server)
    bind(s, device)
    return s
def udp_bound_then_sent():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    bind(s, device)
    s.sendto(b'x', server)
    return s
def udp_bound_by_index():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, SO_BINDTOIFINDEX, socket.if_nametoindex(device))
    s.connect(server)
    return s
def listener_bound():
    s = socket.socket()
    bind(s, device)
    s.bind(('0.0.0.0', 0))
    s.listen()
    return s
def listener_bound_then_unbound():
    s = socket.socket()
    bind(s, device)
    bind(s, '')
    s.bind(('0.0.0.0', 0))
    s.listen()
    return s
road('tcp-bound-then-connected', bound_then_connected)
road('tcp-listener-bound', listener_bound)
road('tcp-listener-bound-then-unbound', listener_bound_then_unbound)
road('tcp-connected-then-bound', connected_then_bound)
road('udp-bound-then-sent', udp_bound_then_sent)
road('udp-bound-by-index', udp_bound_by_index)
ours, theirs = socket.socketpair()
helper = subprocess.Popen([sys.argv[3], sys.argv[0], sys.argv[1], device, sys.argv[3], str(theirs.fileno())],
                          pass_fds=[theirs.fileno()])
_, fds, _, _ = socket.recv_fds(ours, 1, 1)
def handed_in():
    s = socket.socket(fileno=fds[0])
    s.connect(server)
    return s
road('tcp-bound-by-another-connected-pinned', handed_in)
ours.send(b'x')
helper.wait()
)";

struct Reported {
    std::uint32_t mark = 0;
    std::uint64_t cookie = 0;
    pid_t pid = 0;
    std::string state;
    unsigned interface = 0;
};

std::map<std::string, Reported> reportsIn(const std::string& output) {
    std::map<std::string, Reported> reports;
    std::istringstream lines(output);
    for (std::string text; std::getline(lines, text);) {
        std::istringstream fields(text);
        std::string road;
        Reported line;
        if (fields >> road >> line.mark >> line.cookie >> line.pid >> line.state >> line.interface) reports[road] = line;
    }
    return reports;
}

// A pinned copy of the interpreter in a folder of its own, and the scripts beside it.
class PinnedSocketTagsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
        if (!std::filesystem::exists(kSystemPython)) GTEST_SKIP() << "no python3";
        const std::string app = folder_.file("Pinned");
        std::filesystem::create_directories(app);
        python_ = app + "/python3";
        std::filesystem::copy_file(std::filesystem::canonical(kSystemPython), python_);
        std::filesystem::permissions(python_, std::filesystem::perms::owner_all);
        bundle_ = std::filesystem::canonical(app).string();
        python_ = bundle_ + "/python3";
    }

    // Runs `check` in a child process in a new network namespace with a TCP listener on
    // 127.0.0.1 (its port given) that takes connections without accepting them.
    std::string inNamespace(const std::function<std::string(std::shared_ptr<platform::PinnedProcesses>, std::uint16_t)>& check) {
        return platform::testing::inChild(
            [&]() -> std::string {
                if (::unshare(CLONE_NEWNET) != 0) return "skip: no network namespace";
                if (testkit::runCommand({"ip", "link", "set", "lo", "up"}).exitCode != 0) return "skip: no loopback";
                // An interface with an address of its own: a destination on this machine that is
                // not a loopback address, and an interface to bind sockets to.
                for (const auto& command : std::vector<std::vector<std::string>>{
                         {"ip", "link", "add", "name", kInterface, "type", "veth", "peer", "name", "vl-tags1"},
                         {"ip", "addr", "add", std::string(kOwnAddress) + "/24", "dev", kInterface},
                         {"ip", "link", "set", kInterface, "up"}})
                    if (testkit::runCommand(command).exitCode != 0) return "skip: no veth interface";
                auto loaded = platform::PinnedProcesses::load(kTagMark, kExemptMark);
                if (auto* why = std::get_if<std::string>(&loaded)) return "the kernel programs did not load: " + *why;
                std::shared_ptr<platform::PinnedProcesses> records = std::move(std::get<0>(loaded));
                platform::UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
                const auto any = platform::SocketAddress::make("0.0.0.0", 0);
                if (::bind(server.get(), any->get(), any->length) != 0 || ::listen(server.get(), 64) != 0)
                    return "no server";
                return check(records, platform::SocketAddress::local(server.get())->port());
            },
            60);
    }

    testkit::TemporaryFolder folder_;
    std::string python_;
    std::string bundle_;
};

TEST_F(PinnedSocketTagsTest, ATCPSocketIsTaggedAsItConnectsByEveryRoadButItsOwnServersAreNot) {
    const std::string script = folder_.write("roads.py", std::string(kReport) + kTagRoadsScript);
    const std::string done = folder_.file("done"), output = folder_.file("roads.out");
    const std::string result = inNamespace([&](auto records, std::uint16_t port) -> std::string {
        if (!records->pin({{bundle_, 0}}).empty()) return "the bundle was not pinned";
        testkit::ChildProcess program({python_, script, std::to_string(port), kSystemPython, done}, {.outputFile = output});
        // The helper reports its own connection as the script goes on: both are waited for.
        const auto allReported = [&] {
            const std::string text = fileText(output);
            return text.find("reported\n") != std::string::npos && reportsIn(text).count("unpinned") != 0;
        };
        for (int tries = 0; tries < 1500 && !allReported(); ++tries) std::this_thread::sleep_for(20ms);
        const auto reports = reportsIn(fileText(output));
        const pid_t pinnedPid = reports.count("connect") ? reports.at("connect").pid : 0;
        enum class Owner { none, pinned, any };
        struct TaggedRoad {
            const char* name;
            bool tagged;
            Owner owner;  // whose record the socket has
        };
        const TaggedRoad roads[] = {
            {"connect", true, Owner::pinned},
            {"sendto-fastopen", true, Owner::pinned},
            {"fastopen-connect", true, Owner::pinned},
            {"ipv4-mapped", true, Owner::pinned},
            // Whoever connects it: the maker's record stays; a pinned connector writes its own.
            {"made-pinned-connected-unpinned", true, Owner::pinned},
            {"made-unpinned-connected-pinned", true, Owner::pinned},
            {"client-of-own-listener", true, Owner::pinned},
            {"udp", true, Owner::pinned},
            // Made by an unpinned process: tagged as the pinned one connects it or sends with
            // it. The datagram that found it untagged is refused (the kernel read its mark for
            // that datagram before the program ran); the next one is sent.
            {"udp-made-unpinned-connected-pinned", true, Owner::pinned},
            {"udp-made-unpinned-first-refused-EPERM", true, Owner::pinned},
            {"udp-made-unpinned-next-sent", true, Owner::pinned},
            {"listener", false, Owner::any},
            {"accepted", false, Owner::none},
            {"unpinned", false, Owner::none},
        };
        std::string failures;
        for (const auto& road : roads) {
            const auto found = reports.find(road.name);
            if (found == reports.end()) {
                failures += std::string(road.name) + ": not reported; ";
                continue;
            }
            const auto& socket = found->second;
            if ((socket.mark == kTagMark) != road.tagged)
                failures += std::string(road.name) + ": mark " + std::to_string(socket.mark) + "; ";
            if (road.owner == Owner::any) continue;
            const auto read = testsupport::recordOfSocket(*records, socket.pid, socket.cookie);
            if (!read.found) {
                failures += std::string(road.name) + ": its socket was not found; ";
                continue;
            }
            const pid_t recorded = read.owner ? read.owner->process.pid : 0;
            if (recorded != (road.owner == Owner::pinned ? pinnedPid : 0))
                failures += std::string(road.name) + ": record of " + std::to_string(recorded) + "; ";
        }
        std::ofstream{done};
        if (!program.waitForExit(20s) || program.exitCode() != 0) failures += "the script failed; ";
        return failures.empty() ? "ok" : failures + fileText(output);
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

// The user the programs of the bound roads run as, without privileges; the bundle is theirs.
constexpr std::uint32_t kNobodyUid = 65534;

// A pinned program's socket follows its rule whatever it binds to: a tagged socket bound to an
// interface could not be routed to the daemon and would leave by that interface. So a binding
// asked for a tagged socket is taken and ignored; one asked for a TCP socket before it connects
// is kept aside, made if it listens (a server keeps its interface) and dropped if it connects
// or the program drops it;
// the program needs no privilege for any of it. A socket another program bound before handing it
// over is refused its connect. An unpinned program's bound socket keeps its interface and gets
// the exempt mark, as before.
TEST_F(PinnedSocketTagsTest, APinnedProgramsSocketsFollowTheTagWhateverTheyAreBoundTo) {
    // The program runs as nobody: its folder and the script are made reachable for that user.
    std::filesystem::permissions(folder_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_exec);
    for (const auto& path : {std::filesystem::path(bundle_), std::filesystem::path(python_)})
        std::filesystem::permissions(path, std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
    const std::string script = folder_.write("bound.py", std::string(kBoundReport) + std::string(kBoundRoads));
    std::filesystem::permissions(script, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
    constexpr const char* kTagDevice = kInterface;
    const std::string result = inNamespace([&](auto records, std::uint16_t port) -> std::string {
        if (!records->pin({{bundle_, kNobodyUid}}).empty()) return "the bundle was not pinned";
        const auto run = testkit::runCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", python_, script,
                                              std::to_string(port), kTagDevice, kSystemPython},
                                             30s);
        if (run.exitCode != 0) return "the script failed: " + run.output;
        const std::string interface = std::to_string(::if_nametoindex(kTagDevice));
        struct TaggedRoad {
            const char* name;
            std::string line;  // what the road reports
        };
        const std::string tag = std::to_string(kTagMark), exempt = std::to_string(kExemptMark);
        const TaggedRoad roads[] = {
            {"tcp-bound-then-connected", tag + " 0"},
            {"tcp-listener-bound", "0 " + interface},  // a server keeps its interface
            {"tcp-listener-bound-then-unbound", "0 0"},  // the binding kept aside goes with it
            {"tcp-connected-then-bound", tag + " 0"},
            {"udp-bound-then-sent", tag + " 0"},
            {"udp-bound-by-index", tag + " 0"},
            // Bound by another process before the pinned one connected it: the binding cannot
            // be dropped without a privilege this program lacks, so the connect is refused.
            {"tcp-bound-by-another-connected-pinned", "refused " + std::to_string(EPERM)},
            {"unpinned-bound", exempt + " " + interface},
        };
        std::string failures;
        for (const auto& road : roads) {
            std::string line;
            std::istringstream lines(run.output);
            for (std::string text; std::getline(lines, text);)
                if (text.starts_with(std::string(road.name) + " ")) line = text.substr(std::string(road.name).size() + 1);
            if (line != road.line) failures += std::string(road.name) + ": \"" + line + "\"; ";
        }
        return failures.empty() ? "ok" : failures + run.output;
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

// An app that is a script is the script, not its interpreter: a script in the pinned folder is
// pinned whether its "#!" line names the system's interpreter or finds it through env, and so
// is what a wrapper script of the folder goes on to run; a program of the folder started
// through the dynamic loader is pinned too. The interpreter running a script of no pinned
// folder is not.
TEST_F(PinnedSocketTagsTest, AScriptOrALoaderStartedProgramOfThePinnedFolderIsPinned) {
    const std::string connect = "import socket, sys\n"
                                "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                                "print(s.getsockopt(socket.SOL_SOCKET, socket.SO_MARK), flush=True)\n";
    const auto script = [&](const std::string& path, const std::string& text) {
        std::ofstream(path) << text;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    };
    const std::string direct = script(bundle_ + "/direct.py", std::string("#!") + kSystemPython + "\n" + connect);
    const std::string throughEnv = script(bundle_ + "/with-env", "#!/usr/bin/env python3\n" + connect);
    const std::string body = script(folder_.file("body.py"), connect);
    const std::string wrapper = script(bundle_ + "/wrapper.sh", "#!/bin/sh\nexec " + std::string(kSystemPython) + " " + body + " \"$@\"\n");
    const std::string outside = script(folder_.file("outside.py"), std::string("#!") + kSystemPython + "\n" + connect);
    const std::string loader = std::filesystem::canonical("/lib64/ld-linux-x86-64.so.2").string();
    const std::string result = inNamespace([&](auto records, std::uint16_t port) -> std::string {
        if (!records->pin({{bundle_, 0}}).empty()) return "the bundle was not pinned";
        struct Case {
            const char* what;
            std::vector<std::string> argv;
            bool tagged;
        };
        const std::string server = std::to_string(port);
        const Case cases[] = {
            {"a script naming the system's interpreter", {direct, server}, true},
            {"a script finding it through env", {throughEnv, server}, true},
            {"what a wrapper script runs", {wrapper, server}, true},
            {"a program of the folder through the loader", {loader, python_, body, server}, true},
            {"a script of no pinned folder", {outside, server}, false},
            {"the system's interpreter through the loader", {loader, kSystemPython, body, server}, false},
        };
        std::string failures;
        for (const auto& c : cases) {
            const auto run = testkit::runCommand(c.argv, 30s);
            const std::string expected = (c.tagged ? std::to_string(kTagMark) : "0") + "\n";
            if (run.exitCode != 0 || run.output != expected) failures += std::string(c.what) + ": " + run.output + "; ";
        }
        return failures.empty() ? "ok" : failures;
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

// The program runs before its bundle is pinned, with a listener, a connection it accepted, a
// connection it made (to an address of this machine that is no loopback one, and one to a
// loopback address), a TCP socket not connected yet, a UDP socket, and a UDP and a TCP socket it
// bound to the interface as it connected them (which gave them the exempt mark). Pinned, the
// connections it made are tagged and shut down (their packets went out directly), the one it
// connects after and the UDP sockets are tagged, and no socket stays bound; its listener, the
// connection it accepted and its loopback connection (which no divert takes) are left alone.
TEST_F(PinnedSocketTagsTest, SocketsMadeBeforeThePinAreTaggedButItsOwnServersAreLeftAlone) {
    const std::string script = folder_.write("older.py", std::string(kReport) + kOlder);
    const std::string ready = folder_.file("ready"), go = folder_.file("go"), output = folder_.file("older.out");
    const std::string result = inNamespace([&](auto records, std::uint16_t port) -> std::string {
        testkit::ChildProcess program({python_, script, std::to_string(port), ready, go, kInterface}, {.outputFile = output});
        std::uint16_t listening = 0;
        for (int tries = 0; tries < 500 && listening == 0; ++tries) {
            std::string word;
            std::istringstream(fileText(output)) >> word >> listening;
            if (listening == 0) std::this_thread::sleep_for(20ms);
        }
        if (listening == 0) return "the program did not listen: " + fileText(output);
        platform::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const auto address = platform::SocketAddress::make("127.0.0.1", listening);
        if (::connect(client.get(), address->get(), address->length) != 0) return "cannot reach the program's listener";
        for (int tries = 0; tries < 500 && !std::filesystem::exists(ready); ++tries) std::this_thread::sleep_for(20ms);
        if (!std::filesystem::exists(ready)) return "the program is not ready: " + fileText(output);
        if (!records->pin({{bundle_, 0}}).empty()) return "the bundle was not pinned";
        std::ofstream{go};
        if (!program.waitForExit(20s) || program.exitCode() != 0) return "the program failed: " + fileText(output);
        const auto reports = reportsIn(fileText(output));
        struct TaggedRoad {
            const char* name;
            std::uint32_t mark;
            const char* state;
            bool bound = false;  // to the interface
        };
        // A connection within this machine is never diverted: it stays as it was.
        const TaggedRoad roads[] = {
            {"listener", 0, "open"},
            {"accepted", 0, "open"},
            {"connected-before", kTagMark, "shut"},
            {"loopback-before", 0, "open"},
            {"connected-after", kTagMark, "open"},
            {"udp", kTagMark, "open"},
            {"bound-udp-before-the-pin", kExemptMark, "open", true},
            {"bound-tcp-before-the-pin", kExemptMark, "open", true},
            {"bound-udp", kTagMark, "open"},
            {"bound-tcp", kTagMark, "shut"},
        };
        const unsigned interface = ::if_nametoindex(kInterface);
        std::string failures;
        for (const auto& road : roads) {
            const auto found = reports.find(road.name);
            if (found == reports.end()) {
                failures += std::string(road.name) + ": not reported; ";
                continue;
            }
            if (found->second.mark != road.mark)
                failures += std::string(road.name) + ": mark " + std::to_string(found->second.mark) + "; ";
            if (found->second.state != road.state) failures += std::string(road.name) + ": " + found->second.state + "; ";
            if (found->second.interface != (road.bound ? interface : 0))
                failures += std::string(road.name) + ": bound to " + std::to_string(found->second.interface) + "; ";
        }
        return failures.empty() ? "ok" : failures + fileText(output);
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace vorlane
