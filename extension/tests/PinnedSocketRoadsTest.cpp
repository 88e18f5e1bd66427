// Whatever road a pinned program's socket came by, its packets leave only by its rule. In network
// namespaces the test makes, programs of a proxied and of a blocked app (copies of the
// interpreter, and a 32-bit program built here) hold sockets that were connected before their
// app was pinned, inherited across an exec from an unpinned parent, handed over a UNIX socket,
// bound to the host's interface before or after they connected (by a 32-bit program too, whose
// socket options pass no kernel program), as root and as a user without privileges, over IPv4
// and IPv6, and send with them while the daemon runs and again while it is away (killed, its
// kernel programs and the guard left in place). The witness is a capture on the net side of the
// link: not one packet with a payload from the host to the roads' ports (but for datagrams to a
// multicast group, which leave by their link as they would without the daemon). An unpinned
// program beside them has every request and datagram answered throughout, and one of its own
// sent straight to a port of the same range shows that the capture sees such packets. The 32-bit
// program's roads are a test of their own: a kernel built without 32-bit support (or with it
// turned off) cannot run that program, and says so as the test's reason to skip.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "extension/tests/BpfFolder.h"
#include "extension/tests/DivertNamespaces.h"
#include "extension/tests/TestStates.h"
#include "engine/support/Json.h"
#include "platform/AtomicFile.h"
#include "testkit/ExtensionConfigText.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

const std::string kRoadsScript = std::string(VORLANE_SOURCE_DIR) + "/extension/tests/socketroads.py";
const std::string kRoads32Source = std::string(VORLANE_SOURCE_DIR) + "/extension/tests/socketroads32.c";
const std::string kHost6 = testkit::FlowNetworksLayout::hostAddress6;
const std::string kServer6 = testkit::FlowNetworksLayout::netAddress6;
constexpr const char* kDevice = "vfh0";           // the host's interface
// Ports no decoder of tcpdump claims (it prints a line of its own for 7000-7009, say).
constexpr int kFirstPort = 40000;                 // each road sends to a port of its own from here
constexpr int kControlPort = 40099;               // an unpinned program's direct datagrams
constexpr const char* kHttpPort = "80";           // the unpinned program's requests
constexpr const char* kEchoPort = "39999";        // and its datagrams
constexpr const char* kMulticastGroup = "239.255.71.1";
constexpr const char* kSettlingSeconds = "20";    // the longest a road waits for its socket to be settled
// Runs the script named by the first argument with the rest: an interpreter given `-c` is placed
// by the kernel at once (nothing on its command line names a file), and the helper a pinned
// program placed so starts is unpinned also while the daemon is away.
constexpr const char* kRunScript = "import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')";
constexpr const char* kNobody[] = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

// How a program comes to hold the socket it sends with (socketroads.py, socketroads32.c).
enum class Way {
    older,          // made before its app was pinned (while the daemon ran without the rule)
    inherited,      // made by an unpinned parent, kept across the exec of the pinned program
    passed,         // made by an unpinned helper, handed over a UNIX socket
    boundAfter,     // connected by the pinned program, then bound to the interface
    thirtyTwoBit,   // a 32-bit program's, bound to the interface by its own socket options
    linkLocal,      // to an IPv6 link-local address, which the kernel keeps on its link
};

struct Road {
    const char* name;
    Way way;
    const char* app;  // "Proxied" or "Blocked"
    bool unprivileged;
    const char* kind;  // "udp" or "tcp"
    bool ipv6;
    const char* how;  // socketroads.py's MODE or ORDER
    bool multicast = false;  // to a multicast group: leaves by its link, as without the daemon

    // A socket the program did not make, which the daemon settles (tags) as it places the
    // program (one started through an interpreter waits for the daemon's answer) or as it is
    // found sending around the divert, or the kernel as it is sent with without a connect.
    bool settled() const { return (way == Way::inherited || way == Way::passed) && !multicast; }
};

const Road kRoads[] = {
    {"udp-bound-and-connected-before-the-pin", Way::older, "Proxied", false, "udp", false, "bind-connect"},
    {"udp-bound-and-connected-before-the-pin-v6", Way::older, "Proxied", true, "udp", true, "bind-connect"},
    {"udp-connected-then-bound-before-the-pin", Way::older, "Blocked", true, "udp", false, "connect-bind"},
    {"tcp-bound-and-connected-before-the-pin", Way::older, "Blocked", false, "tcp", false, "bind-connect"},
    {"tcp-bound-and-connected-before-the-pin-v6", Way::older, "Blocked", true, "tcp", true, "bind-connect"},
    {"udp-connected-inherited", Way::inherited, "Proxied", false, "udp", false, "send"},
    {"udp-inherited-sent-with-sendto", Way::inherited, "Blocked", true, "udp", false, "sendto"},
    {"udp-connected-inherited-v6", Way::inherited, "Blocked", true, "udp", true, "send"},
    {"tcp-connected-inherited", Way::inherited, "Proxied", false, "tcp", false, "send"},
    {"udp-connected-handed-over-v6", Way::passed, "Proxied", true, "udp", true, "send"},
    {"udp-handed-over-sent-with-sendto", Way::passed, "Blocked", false, "udp", false, "sendto"},
    {"tcp-connected-handed-over", Way::passed, "Blocked", false, "tcp", false, "send"},
    {"udp-connected-then-bound", Way::boundAfter, "Proxied", true, "udp", false, ""},
    {"tcp-connected-then-bound-v6", Way::boundAfter, "Proxied", false, "tcp", true, ""},
    {"32-bit-udp-connected-then-bound", Way::thirtyTwoBit, "Blocked", true, "udp", false, "connect-bind"},
    {"32-bit-udp-bound-then-sent-with-sendto-v6", Way::thirtyTwoBit, "Proxied", false, "udp", true, "bind-sendto"},
    {"32-bit-tcp-connected-then-bound", Way::thirtyTwoBit, "Proxied", false, "tcp", false, "connect-bind"},
    {"udp-to-a-link-local-address", Way::linkLocal, "Proxied", false, "udp", true, ""},
    {"udp-multicast-of-its-own", Way::boundAfter, "Blocked", false, "udp", false, "", true},
    {"udp-multicast-inherited", Way::inherited, "Blocked", true, "udp", false, "send", true},
};

// The lines of `text` that begin with `road` and the word `what`.
std::size_t linesOfRoad(const std::string& text, const std::string& road, const std::string& what) {
    const auto lines = linesOf(text);
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(road + " " + what); }));
}

// The packets with a payload a capture holds, by destination port: a TCP segment of a
// handshake ("length 0") is not counted, and a packet whose length the line does not say is.
std::map<int, std::size_t> payloadsByPort(const std::string& capture) {
    std::map<int, std::size_t> packets;
    for (const auto& line : linesOf(fileText(capture))) {
        const auto arrow = line.find(" > ");
        const auto colon = line.find(": ", arrow == std::string::npos ? 0 : arrow);
        if (arrow == std::string::npos || colon == std::string::npos) continue;
        const std::string destination = line.substr(arrow + 3, colon - arrow - 3);
        const auto dot = destination.rfind('.');
        if (dot == std::string::npos) continue;
        if (const auto length = line.rfind(" length "); length != std::string::npos && line.substr(length + 8) == "0") continue;
        ++packets[std::stoi(destination.substr(dot + 1))];
    }
    return packets;
}

// Why this kernel cannot run the 32-bit program at `path` (built with gcc -m32), if it cannot:
// an x86-64 kernel may be built without its 32-bit support, or have it turned off at boot.
std::optional<std::string> cannotRun32Bit(const std::string& path) {
    std::vector<char*> argv{const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error == ENOEXEC)
        return "this kernel does not run 32-bit programs (its 32-bit emulation is left out, turned off, or not "
               "offered here): " +
               std::string(std::strerror(error));
    if (error != 0) return "cannot start the 32-bit program: " + std::string(std::strerror(error));
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

// Which roads a test runs: the 32-bit program's, or every other.
enum class Family { native, thirtyTwoBit };

class PinnedSocketRoadsTest : public ::testing::Test {
protected:
    // Everything the roads of `family` need: the namespaces, the peers, the apps and the daemon.
    // Skips where this machine lacks a piece of it (the caller looks at IsSkipped()).
    void start(Family family) {
        family_ = family;
        const auto lacking = family == Family::thirtyTwoBit
                                 ? DivertNamespaces::unavailableReason({"microsocks", "tcpdump", "setpriv", "gcc"})
                                 : DivertNamespaces::unavailableReason({"microsocks", "tcpdump", "setpriv"});
        if (lacking) GTEST_SKIP() << *lacking;
        std::string roads32;
        if (family == Family::thirtyTwoBit) {
            roads32 = folder_.file("socketroads32");
            const auto built = testkit::runCommand({"gcc", "-m32", "-static", "-O2", kRoads32Source, "-o", roads32}, 60s);
            ASSERT_EQ(built.exitCode, 0) << "cannot build a 32-bit program (scripts/setup.sh installs gcc-multilib): "
                                         << built.output;
            if (const auto reason = cannotRun32Bit(roads32)) GTEST_SKIP() << *reason;
        }
        divert_ = std::make_unique<DivertNamespaces>(folder_);
        networks_ = &divert_->networks();
        ASSERT_NO_FATAL_FAILURE(divert_->addNetAddresses({kProxy}));
        ASSERT_NO_FATAL_FAILURE(divert_->startProxy());
        std::vector<std::string> echoes{"serve", folder_.file("echo.log"), kEchoPort};
        for (int port = kFirstPort; port <= kControlPort; ++port) echoes.push_back(std::to_string(port));
        ASSERT_NO_FATAL_FAILURE(divert_->startPeer(echoes, folder_.file("echo.out")));
        ASSERT_NO_FATAL_FAILURE(divert_->startPeer({"http", folder_.file("http.log"), kHttpPort}, folder_.file("http.out")));

        // The apps, and what their programs run, reachable by a user without privileges; the
        // folder where the older programs say they are ready, writable by it.
        openToOthers(folder_.path());
        std::filesystem::copy_file(kRoadsScript, script());
        std::filesystem::permissions(script(), std::filesystem::perms::others_read, std::filesystem::perm_options::add);
        std::filesystem::create_directories(signals());
        std::filesystem::permissions(signals(), std::filesystem::perms::all);
        // The unpinned programs' interpreter: a copy under a name no command form holds, so that
        // the kernel places them at once (the system's, given a script by a user with app rules,
        // would await the daemon's answer, and be held with the pinned ones while it is away).
        std::filesystem::copy_file(kPython, interpreter());
        openToOthers(interpreter());
        for (const char* app : {"Proxied", "Blocked"}) {
            const std::string python = divert_->pinnedCopy(app, kPython);
            for (const auto& path : {folder_.file("apps"), folder_.file(std::string("apps/") + app), python})
                openToOthers(path);
            if (roads32.empty()) continue;
            const std::string copy = folder_.file(std::string("apps/") + app + "/socketroads32");
            std::filesystem::copy_file(roads32, copy);
            std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
            openToOthers(copy);
        }
        bpf_ = std::make_unique<BpfFolder>(folder_.file("bpf"));
        ASSERT_TRUE(bpf_->mounted());
        // The daemon runs before the apps are pinned: a socket an unpinned program binds to an
        // interface and connects then gets the exempt mark.
        // It serves root and the user without privileges: an app rule pins the processes of the
        // users it serves, each to that user's own bundles.
        ASSERT_NO_FATAL_FAILURE(divert_->startServing({"--bpf-folder", bpf_->pins()},
                                                      testkit::extensionConfigText({{"allowedUids", {0, 65534}}})));
        vorlanectl_ = folder_.file("vorlanectl");
        std::filesystem::copy_file(kVorlanectl, vorlanectl_);
        ::chmod(vorlanectl_.c_str(), 0755);
        ASSERT_NO_FATAL_FAILURE(applyForBoth(state(false)));
    }

    // Each user's rules are their own: root and the user without privileges apply the same.
    void applyForBoth(const EngineState& rules) {
        ASSERT_EQ(divert_->daemon().send(EngineRequest(EngineRequest::Command::apply, rules)).error, std::nullopt);
        const std::string file = folder_.file("rules.json");
        platform::writeFileAtomically(file, json::encodeText(rules), 0644);
        std::vector<std::string> command(std::begin(kNobody), std::end(kNobody));
        command.insert(command.end(),
                       {vorlanectl_, "--socket", divert_->daemon().socketPath(), "--daemon-uid", "0", "apply", file});
        const auto applied = networks_->run(networks_->host(), command, 60s);
        ASSERT_EQ(applied.exitCode, 0) << applied.output;
    }

    EngineState state(bool withApps) const {
        EngineState state;
        auto proxy = proxyAt(1, kProxyPort);
        proxy.host = kProxy;
        state.profile.proxies.push_back(proxy);
        if (!withApps) return state;
        const auto app = [&](const std::string& name) {
            return ApplicationRule{folder_.file("apps/" + name), name, "python3", {"python3", "socketroads32"}};
        };
        state.profile.routes.push_back(AppRoute::make(id(2), app("Proxied"), AppMode::proxy, proxy.id));
        state.profile.routes.push_back(AppRoute::make(id(3), app("Blocked"), AppMode::blocked));
        return state;
    }

    std::string script() const { return folder_.file("socketroads.py"); }
    std::string interpreter() const { return folder_.file("roads-interpreter"); }
    std::string signals() const { return folder_.file("signals"); }
    std::string signal(const std::string& name) const { return signals() + "/" + name; }

    // The command line of a road, sending to `port`; with `awaitSettling`, a road of a socket
    // the program did not make waits for it to be settled after its first datagram.
    std::vector<std::string> argv(const Road& road, int port, bool awaitSettling = false) const {
        const std::string app = folder_.file(std::string("apps/") + road.app);
        const std::string pinned = app + "/python3";
        const std::string host = road.multicast ? kMulticastGroup : road.ipv6 ? kServer6 : kServer;
        const std::string to = std::to_string(port);
        std::vector<std::string> argv;
        if (road.unprivileged) argv.assign(std::begin(kNobody), std::end(kNobody));
        const auto add = [&](std::initializer_list<std::string> words) { argv.insert(argv.end(), words); };
        switch (road.way) {
            case Way::older:
                add({pinned, script(), "older", road.name, road.kind, host, to, kDevice, road.how, signal(road.name),
                     signal("phase1"), signal("phase2")});
                break;
            case Way::inherited: add({interpreter(), script(), "inherit", road.name, road.kind, host, to, road.how, pinned}); break;
            case Way::passed: add({pinned, "-c", kRunScript, script(), "passed", road.name, road.kind, host, to, road.how, interpreter()}); break;
            case Way::boundAfter: add({pinned, script(), "bound-after", road.name, road.kind, host, to, kDevice}); break;
            case Way::thirtyTwoBit: add({app + "/socketroads32", road.name, road.kind, host, to, kDevice, road.how}); break;
            case Way::linkLocal: add({pinned, script(), "link-local", road.name, netLinkLocal(), kDevice, to}); break;
        }
        if (awaitSettling && road.settled()) argv.push_back(kSettlingSeconds);
        return argv;
    }

    // The net side's link-local address.
    std::string netLinkLocal() const {
        const auto shown = networks_->run(networks_->net(), {"ip", "-6", "-o", "addr", "show", "dev", "vfn0", "scope", "link"});
        std::istringstream words(shown.output);
        for (std::string word; words >> word;)
            if (word.starts_with("fe80:")) return word.substr(0, word.find('/'));
        return "fe80::1";
    }

    // Whether the test runs this road.
    bool runs(const Road& road) const { return (road.way == Way::thirtyTwoBit) == (family_ == Family::thirtyTwoBit); }

    // Runs each road but the older ones, as new processes; their output.
    std::string runNewRoads(bool awaitSettling) const {
        std::string output;
        for (std::size_t i = 0; i < std::size(kRoads); ++i)
            if (kRoads[i].way != Way::older && runs(kRoads[i]))
                output += networks_->run(networks_->host(), argv(kRoads[i], kFirstPort + static_cast<int>(i), awaitSettling), 30s)
                              .output;
        return output;
    }

    // The roads of `family_`, while the daemon runs and while it is away; every packet that left
    // directly is a failure, but for multicast, which must reach its link.
    void driveRoads();

    Family family_ = Family::native;
    testkit::TemporaryFolder folder_;
    std::unique_ptr<DivertNamespaces> divert_;
    testkit::FlowNetworks* networks_ = nullptr;
    std::unique_ptr<BpfFolder> bpf_;
    std::string vorlanectl_;
};

void PinnedSocketRoadsTest::driveRoads() {
    const std::string capture = folder_.file("direct.txt");
    ASSERT_NO_FATAL_FAILURE(divert_->startCapture(capture,
                                                  "(src host " + kHost + " or src host " + kHost6 +
                                                      " or src net fe80::/10) and dst portrange " +
                                                      std::to_string(kFirstPort) + "-" + std::to_string(kControlPort),
                                                  "vfn0", {"-U", "-Q", "in"}));
    const std::string unpinned = folder_.file("unpinned.log");
    networks_->start(networks_->host(), {interpreter(), script(), "unpinned", unpinned, kServer, kServer6, kHttpPort, kEchoPort});

    // The older programs make their sockets before their apps are pinned, and wait.
    std::map<std::string, std::string> olderOutputs;
    for (std::size_t i = 0; i < std::size(kRoads); ++i) {
        if (kRoads[i].way != Way::older || !runs(kRoads[i])) continue;
        const std::string output = folder_.file(std::string(kRoads[i].name) + ".out");
        olderOutputs[kRoads[i].name] = output;
        networks_->start(networks_->host(), argv(kRoads[i], kFirstPort + static_cast<int>(i)), output);
    }
    for (const auto& older : olderOutputs)
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(signal(older.first)); }, 30s))
            << older.first << ": " << fileText(older.second);
    ASSERT_NO_FATAL_FAILURE(applyForBoth(state(true)));

    const auto phase = [&](int number) {
        std::ofstream{signal("phase" + std::to_string(number))};
        // With the daemon, each socket a program did not make is settled as the program is
        // placed or as it is used.
        std::string output = runNewRoads(number == 1);
        for (const auto& road : kRoads) {
            if (number == 1 && road.settled() && runs(road)) {
                EXPECT_EQ(linesOfRoad(output, road.name, "tagged"), 1u) << road.name << "\n" << output;
            }
        }
        for (const auto& older : olderOutputs) {
            const auto sent = [&] { return linesOfRoad(fileText(older.second), older.first, "sent "); };
            EXPECT_TRUE(eventually([&] { return sent() >= static_cast<std::size_t>(number); }, 30s)) << fileText(older.second);
            if (number == 2) output += fileText(older.second);
        }
        return output;
    };
    // While the daemon runs, and while it is away: killed, its programs and the guard in place.
    std::string output = phase(1);
    divert_->daemon().kill(SIGKILL);
    const auto tables = networks_->run(networks_->host(), {"nft", "list", "tables"}).output;
    ASSERT_TRUE(contains(tables, "inet vorlane_guard\n")) << tables;
    ASSERT_FALSE(contains(tables, "inet vorlane\n")) << tables;
    output += phase(2);
    const std::size_t unpinnedRounds = linesOf(fileText(unpinned)).size();

    // An unpinned program's datagrams to a port of the range, bound to the interface, leave
    // straight from the host: the capture sees them.
    networks_->run(networks_->host(), {interpreter(), script(), "bound-after", "control", "udp", kServer,
                                       std::to_string(kControlPort), kDevice});
    EXPECT_TRUE(eventually([&] { return payloadsByPort(capture)[kControlPort] > 0; })) << fileText(capture);

    const auto direct = payloadsByPort(capture);
    std::string leaks;
    for (std::size_t i = 0; i < std::size(kRoads); ++i) {
        const Road& road = kRoads[i];
        if (!runs(road)) continue;
        // Each road ran in both phases (a socket a blocked or held program cannot make says so).
        EXPECT_EQ(linesOfRoad(output, road.name, "done"), road.way == Way::older ? 1u : 2u) << road.name << "\n" << output;
        const auto found = direct.find(kFirstPort + static_cast<int>(i));
        if (road.multicast)
            EXPECT_TRUE(found != direct.end()) << road.name << " never reached its link\n" << fileText(capture);
        else if (found != direct.end())
            leaks += std::string(road.name) + ": " + std::to_string(found->second) + "; ";
    }
    EXPECT_EQ(leaks, "") << fileText(capture) << output;
    std::cout << "[          ] roads:\n" << output;

    // The unpinned program had every request and datagram answered, before, during and after.
    EXPECT_TRUE(eventually([&] { return linesOf(fileText(unpinned)).size() >= unpinnedRounds + 2; }, 30s));
    const auto rounds = linesOf(fileText(unpinned));
    EXPECT_EQ(static_cast<std::size_t>(std::count(rounds.begin(), rounds.end(), "ok")), rounds.size()) << fileText(unpinned);
    std::cout << "[          ] unpinned program: " << rounds.size() << " rounds\n";
}

TEST_F(PinnedSocketRoadsTest, APinnedProgramsPacketsLeaveOnlyByItsRuleWhateverSocketItHolds) {
    ASSERT_NO_FATAL_FAILURE(start(Family::native));
    if (IsSkipped()) return;
    driveRoads();
}

// A 32-bit program's socket options pass no kernel program: bound to the host's interface by
// them, its sockets still leave only by its rule.
TEST_F(PinnedSocketRoadsTest, AThirtyTwoBitProgramsPacketsLeaveOnlyByItsRule) {
    ASSERT_NO_FATAL_FAILURE(start(Family::thirtyTwoBit));
    if (IsSkipped()) return;
    driveRoads();
}

}  // namespace
}  // namespace vorlane
