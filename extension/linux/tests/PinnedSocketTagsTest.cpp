// Which sockets of a pinned program carry the tag the divert takes, read from the sockets
// themselves in a network namespace of the test's own: a TCP socket gets it as it connects, by
// every road the kernel has for that (connect, fast open by sendto and by socket option, an IPv6
// socket to an IPv4-mapped address, a socket made by one process and connected by another),
// while the program's own listener and the connections it accepts carry none, so that its server
// answers without the divert. Sockets made before the program was pinned are tagged too, save
// its listener and what that accepted.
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
#include "platform/linux/PinnedProcesses.h"
#include "platform/linux/SocketAddress.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/tests/InChild.h"
#include "testkit/FileFacts.h"
#include "testkit/Subprocess.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testkit::fileText;

constexpr const char* kSystemPython = "/usr/bin/python3";

// Reports each socket as a line "road mark cookie pid state" (state: "open", or "shut" when the
// socket was shut down under it).
constexpr const char* kReport = R"(import os, socket, sys, time
SO_COOKIE = 57
def report(road, s):
    mark = s.getsockopt(socket.SOL_SOCKET, socket.SO_MARK)
    cookie = int.from_bytes(s.getsockopt(socket.SOL_SOCKET, SO_COOKIE, 8), 'little')
    try:
        state = 'shut' if s.recv(1, socket.MSG_DONTWAIT | socket.MSG_PEEK) == b'' else 'open'
    except (BlockingIOError, OSError):
        state = 'open'
    os.write(1, f'{road} {mark} {cookie} {os.getpid()} {state}\n'.encode())  # one write: two processes report
)";

// Run by the pinned program, which starts the system's own (unpinned) interpreter as its
// helper: each hands the other a socket it made to connect.
constexpr const char* kRoads = R"(import subprocess
server = ('127.0.0.1', int(sys.argv[1]))
if len(sys.argv) > 3:
    link = socket.socket(fileno=int(sys.argv[3]))
    _, fds, _, _ = socket.recv_fds(link, 1, 1)
    made = socket.socket(fileno=fds[0])
    made.connect(server)
    report('made-pinned-connected-unpinned', made)
    theirs = socket.socket()
    socket.send_fds(link, [b'x'], [theirs.fileno()])
    report('unpinned', socket.create_connection(server))
    link.recv(1)
    sys.exit(0)
ours, theirs = socket.socketpair()
helper = subprocess.Popen([sys.argv[2], sys.argv[0], sys.argv[1], sys.argv[2], str(theirs.fileno())],
                          pass_fds=[theirs.fileno()])
made = socket.socket()
socket.send_fds(ours, [b'x'], [made.fileno()])
_, fds, _, _ = socket.recv_fds(ours, 1, 1)
given = socket.socket(fileno=fds[0])
given.connect(server)
report('made-unpinned-connected-pinned', given)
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
ours.send(b'x')
helper.wait()
)";

// Made before the program is pinned; it waits for `go` (argv[3]) after writing `ready`
// (argv[2]). Its listener's port and one connection to it come from the test.
constexpr const char* kOlder = R"(import os.path
server = ('127.0.0.1', int(sys.argv[1]))
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen()
print('port', listener.getsockname()[1], flush=True)
accepted, _ = listener.accept()
unconnected = socket.socket()
connected = socket.create_connection(server)
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
open(sys.argv[2], 'w').close()
while not os.path.exists(sys.argv[3]):
    time.sleep(0.02)
unconnected.connect(server)
for road, s in (('listener', listener), ('accepted', accepted), ('connected-before', connected),
                ('connected-after', unconnected), ('udp', udp)):
    report(road, s)
)";

struct Reported {
    std::uint32_t mark = 0;
    std::uint64_t cookie = 0;
    pid_t pid = 0;
    std::string state;
};

std::map<std::string, Reported> reportsIn(const std::string& output) {
    std::map<std::string, Reported> reports;
    std::istringstream lines(output);
    for (std::string text; std::getline(lines, text);) {
        std::istringstream fields(text);
        std::string road;
        Reported line;
        if (fields >> road >> line.mark >> line.cookie >> line.pid >> line.state) reports[road] = line;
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
                auto loaded = platform::PinnedProcesses::load(kTagMark, kExemptMark);
                if (auto* why = std::get_if<std::string>(&loaded)) return "skip: " + *why;
                std::shared_ptr<platform::PinnedProcesses> records = std::move(std::get<0>(loaded));
                platform::UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
                const auto any = platform::SocketAddress::make("127.0.0.1", 0);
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
    const std::string script = folder_.write("roads.py", std::string(kReport) + kRoads);
    const std::string result = inNamespace([&](auto records, std::uint16_t port) -> std::string {
        if (!records->pin({bundle_}).empty()) return "the bundle was not pinned";
        const auto run = testkit::runCommand({python_, script, std::to_string(port), kSystemPython}, 30s);
        const auto reports = reportsIn(run.output);
        if (run.exitCode != 0) return "the script failed: " + run.output;
        const pid_t pinnedPid = reports.count("connect") ? reports.at("connect").pid : 0;
        enum class Owner { none, pinned, any };
        struct Road {
            const char* name;
            bool tagged;
            Owner owner;  // whose record the socket has
        };
        const Road roads[] = {
            {"connect", true, Owner::pinned},
            {"sendto-fastopen", true, Owner::pinned},
            {"fastopen-connect", true, Owner::pinned},
            {"ipv4-mapped", true, Owner::pinned},
            // Whoever connects it: the maker's record stays; a pinned connector writes its own.
            {"made-pinned-connected-unpinned", true, Owner::pinned},
            {"made-unpinned-connected-pinned", true, Owner::pinned},
            {"client-of-own-listener", true, Owner::pinned},
            {"udp", true, Owner::pinned},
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
            const auto owner = records->owner(socket.cookie, false);
            const pid_t recorded = owner ? owner->process.pid : 0;
            if (recorded != (road.owner == Owner::pinned ? pinnedPid : 0))
                failures += std::string(road.name) + ": record of " + std::to_string(recorded) + "; ";
        }
        return failures.empty() ? "ok" : failures + run.output;
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

// The program runs before its bundle is pinned, with a listener, a connection it accepted, a
// connection it made, a TCP socket not connected yet and a UDP socket. Pinned, the connection
// it made is tagged and shut down (its packets went out directly), the one it connects after
// and the UDP socket are tagged; its listener and the connection it accepted are left alone.
TEST_F(PinnedSocketTagsTest, SocketsMadeBeforeThePinAreTaggedButItsOwnServersAreLeftAlone) {
    const std::string script = folder_.write("older.py", std::string(kReport) + kOlder);
    const std::string ready = folder_.file("ready"), go = folder_.file("go"), output = folder_.file("older.out");
    const std::string result = inNamespace([&](auto records, std::uint16_t port) -> std::string {
        testkit::ChildProcess program({python_, script, std::to_string(port), ready, go}, {.outputFile = output});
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
        if (!records->pin({bundle_}).empty()) return "the bundle was not pinned";
        std::ofstream{go};
        if (!program.waitForExit(20s) || program.exitCode() != 0) return "the program failed: " + fileText(output);
        const auto reports = reportsIn(fileText(output));
        struct Road {
            const char* name;
            bool tagged;
            const char* state;
        };
        const Road roads[] = {
            {"listener", false, "open"},        {"accepted", false, "open"}, {"connected-before", true, "shut"},
            {"connected-after", true, "open"},  {"udp", true, "open"},
        };
        std::string failures;
        for (const auto& road : roads) {
            const auto found = reports.find(road.name);
            if (found == reports.end()) {
                failures += std::string(road.name) + ": not reported; ";
                continue;
            }
            if ((found->second.mark == kTagMark) != road.tagged)
                failures += std::string(road.name) + ": mark " + std::to_string(found->second.mark) + "; ";
            if (found->second.state != road.state) failures += std::string(road.name) + ": " + found->second.state + "; ";
        }
        return failures.empty() ? "ok" : failures + fileText(output);
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace vorlane
