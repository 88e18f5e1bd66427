// What holds while the daemon is away, as an administrator meets it on a machine without
// systemd: the daemon runs under a supervisor (here a shell of the test that started it, in a
// mount namespace they share, whose /sys holds no BPF file system), with the default folder for
// its kernel programs. It mounts the BPF file system itself, so that after a SIGKILL pinned apps
// stay offline; and the guard holds the proxied and blocked sites too: an app no rule names can
// neither look their names up on the local resolver nor reach their addresses that the daemon
// had remembered, while its traffic to every other address goes on as usual, and so do its
// questions of a shape the guard cannot read by name. The witnesses are on the net side: the
// resolver's query log and answers, and a capture of what the host sends.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "extension/tests/DivertNamespaces.h"
#include "extension/tests/OpensRefused.h"
#include "extension/tests/TestStates.h"
#include "platform/AtomicFile.h"
#include "testkit/ExtensionConfigText.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

constexpr const char* kBashProgram = "/usr/bin/bash";
constexpr const char* kCurlProgram = "/usr/bin/curl";
constexpr const char* kProxiedSite = "proxied.example.test";
constexpr const char* kBlockedSite = "blocked.example.test";
constexpr const char* kOtherSite = "other.example.test";
const std::string kProxiedAddress = "203.0.113.10";
const std::string kBlockedAddress = "203.0.113.11";
const std::string kOtherAddress = "203.0.113.12";
constexpr const char* kPinnedPort = "8080";  // only the pinned app asks for it

class GuardWhileAwayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason =
                DivertNamespaces::unavailableReason({"microsocks", "dnsmasq", "tcpdump", "curl", "nsenter", "bash"}))
            GTEST_SKIP() << *reason;
        divert_ = std::make_unique<DivertNamespaces>(folder_);
        networks_ = &divert_->networks();
        const auto& net = networks_->net();
        ASSERT_NO_FATAL_FAILURE(divert_->addNetAddresses({kProxy, kProxiedAddress, kBlockedAddress, kOtherAddress}));
        ASSERT_NO_FATAL_FAILURE(divert_->startProxy());
        networks_->start(net, {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                               "--listen-address=" + kServer, "--bind-interfaces", "--pid-file",
                               "--address=/" + std::string(kProxiedSite) + "/" + kProxiedAddress,
                               "--address=/" + std::string(kBlockedSite) + "/" + kBlockedAddress,
                               "--address=/" + std::string(kOtherSite) + "/" + kOtherAddress, "--log-queries",
                               "--log-facility=" + dnsLog()});
        ASSERT_TRUE(eventually([&] { return contains(fileText(dnsLog()), "started"); }, kReadyWait)) << fileText(dnsLog());
        ASSERT_NO_FATAL_FAILURE(divert_->startPeer({"http", serverLog(), "80"}, folder_.file("http80.out")));
        ASSERT_NO_FATAL_FAILURE(divert_->startPeer({"http", serverLog(), kPinnedPort}, folder_.file("http8080.out")));
        pinnedShell_ = divert_->pinnedCopy("PinnedShell", kBashProgram);
    }

    std::string serverLog() const { return folder_.file("servers.log"); }
    std::string dnsLog() const { return folder_.file("dns.log"); }

    EngineState state() const {
        EngineState state;
        auto proxy = proxyAt(1, kProxyPort);
        proxy.host = kProxy;
        state.profile.proxies.push_back(proxy);
        state.profile.routes.push_back(AppRoute::make(
            id(2), ApplicationRule{folder_.file("apps/PinnedShell"), "PinnedShell", "bash", {"bash"}}, AppMode::proxy,
            proxy.id));
        state.profile.sites.push_back(siteRule(3, kProxiedSite, AppMode::proxy, proxy.id));
        state.profile.sites.push_back(siteRule(4, kBlockedSite, AppMode::blocked));
        return state;
    }

    std::vector<std::string> daemonArguments() const {
        return {"--state-dir", daemon_->stateFolder(), "--config", folder_.file("extension.json"), "--socket",
                daemon_->socketPath(), "--flow-source", "linux"};
    }

    // The daemon as its supervisor starts it: a child of a shell in the mount namespace they
    // share (`ip netns exec` gives the shell one of its own, with a fresh /sys), which outlives
    // it. The shell notes the daemon's process id and stays.
    void startUnderSupervisor() {
        daemon_ = std::make_unique<DaemonProcess>(folder_, testkit::extensionConfigText());
        platform::writeFileAtomically(folder_.file("extension.json"), testkit::extensionConfigText(), 0644);
        std::vector<std::string> argv{"bash", "-c",
                                      "\"$@\" >> " + daemon_->logFile() + " 2>&1 & echo $! > " + pidFile() +
                                          "; wait; exec sleep 3600",
                                      "--", VORLANE_DAEMON_PROGRAM};
        for (auto& argument : daemonArguments()) argv.push_back(argument);
        supervisor_ = networks_->start(networks_->host(), argv).pid();
        ASSERT_TRUE(eventually(
            [&] {
                try {
                    daemon_->client().send(EngineRequest(EngineRequest::Command::status), 1s);
                    return true;
                } catch (const ControlError&) {
                    return false;
                }
            },
            kReadyWait))
            << daemon_->log();
        ASSERT_EQ(daemon_->send(EngineRequest(EngineRequest::Command::apply, state())).error, std::nullopt);
    }
    std::string pidFile() const { return folder_.file("daemon.pid"); }

    // Runs a command in the supervisor's mount namespace and the host's network namespace.
    testkit::CommandResult inSupervisorsNamespaces(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {"nsenter", "--target", std::to_string(supervisor_), "--mount", "--net", "--"});
        return testkit::runCommand(argv, 60s);
    }
    // What an app no rule names gets for a DNS message of its own making, sent to the resolver
    // from a connected socket: "rcode N", "refused" or "timeout". The app is a script of a user
    // with no pinned app: one that the pinned app's user starts through an interpreter while the
    // daemon is away waits, offline, for the daemon to place it. The script comes on standard
    // input, opened before the user changes (the clone's folder may be closed to that user).
    std::string question(const std::vector<std::uint8_t>& message) const {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string hex;
        for (const auto byte : message) hex += {kDigits[byte >> 4], kDigits[byte & 0x0f]};
        return networks_
            ->run(networks_->host(),
                  {"sh", "-c",
                   std::string("exec setpriv --reuid=65534 --regid=65534 --clear-groups ") + kPython +
                       " - question " + kServer + " 53 " + hex + " < " + kPeer},
                  60s)
            .output;
    }
    // A command line of an app in the host namespace.
    testkit::CommandResult app(const std::string& command) const {
        return networks_->run(networks_->host(), {"sh", "-c", command}, 60s);
    }
    // Address queries of `name` the resolver logged from the host.
    std::size_t lookups(const std::string& name) const {
        std::size_t count = 0;
        for (const auto& line : linesOf(fileText(dnsLog())))
            count += contains(line, "query[A] " + name + " from " + kHost) ? 1 : 0;
        return count;
    }

    testkit::TemporaryFolder folder_;
    std::unique_ptr<DivertNamespaces> divert_;
    testkit::FlowNetworks* networks_ = nullptr;
    std::unique_ptr<DaemonProcess> daemon_;
    pid_t supervisor_ = -1;
    std::string pinnedShell_;
};

TEST_F(GuardWhileAwayTest, AKilledDaemonLeavesPinnedAppsAndProxiedOrBlockedSitesOffline) {
    ASSERT_NO_FATAL_FAILURE(startUnderSupervisor());
    EXPECT_TRUE(contains(daemon_->log(), "mounted a BPF file system at /sys/fs/bpf")) << daemon_->log();
    const auto status = daemon_->status();
    ASSERT_TRUE(status.pinning) << daemon_->log();
    EXPECT_EQ(status.pinning->guard, PinningReport::Guard::held) << status.pinning->detail.value_or("");

    // While the daemon runs: an unpinned app reaches the proxied site through the proxy, by the
    // placeholder the daemon answered; the pinned app reaches the proxied site at its own
    // address, which the daemon then remembers for the site, and the guard holds it too.
    EXPECT_EQ(app(std::string(kCurlProgram) + " -sS --noproxy '*' --max-time 10 http://" + kProxiedSite + "/by-name").output,
              "served");
    EXPECT_EQ(arrivals(fileText(serverLog()), "/by-name"), std::vector<std::string>{kProxy});
    const auto remembered = app(pinnedShell_ + " -c 'exec 3<>/dev/tcp/" + kProxiedAddress +
                                "/80; printf \"GET /by-address HTTP/1.0\\r\\nHost: " + kProxiedSite +
                                "\\r\\n\\r\\n\" >&3; cat <&3'");
    EXPECT_TRUE(contains(remembered.output, "served")) << remembered.output << daemon_->log();
    const auto guardSet = [&] {
        return networks_->run(networks_->host(), {"nft", "list", "set", "inet", "vorlane_guard", "claimed4"}).output;
    };
    EXPECT_TRUE(eventually([&] { return contains(guardSet(), kProxiedAddress); }, 20s)) << guardSet();

    // What the host sends straight to the proxied and blocked sites' addresses, and what the
    // pinned app sends anywhere (it alone uses the port), from the kill until the daemon is back.
    const std::string capture = folder_.file("direct.txt");
    ASSERT_NO_FATAL_FAILURE(divert_->startCapture(
        capture, "src host " + kHost + " and (dst host " + kProxiedAddress + " or dst host " + kBlockedAddress +
                     " or dst port " + kPinnedPort + ")"));
    std::ifstream pid(pidFile());
    pid_t killed = -1;
    ASSERT_TRUE(pid >> killed);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return ::kill(killed, 0) != 0; }));  // its supervisor took its end
    const auto tables = networks_->run(networks_->host(), {"nft", "list", "tables"}).output;
    ASSERT_FALSE(contains(tables, "inet vorlane\n")) << tables;

    // While it is away, for a few rounds: the unpinned app looks the proxied and blocked sites
    // up and fetches them by name and by the remembered address, the pinned app tries its own
    // server; each fails. The unpinned app's other site works throughout.
    const std::string unpinned = std::string(kCurlProgram) + " -s --noproxy '*' --max-time 3 -o /dev/null -w '%{http_code}' ";
    int others = 0;
    for (int round = 0; round < 3; ++round) {
        for (const auto& url : {"http://" + std::string(kProxiedSite) + "/away", "http://" + std::string(kBlockedSite) + "/away",
                                "http://" + kProxiedAddress + "/away"})
            EXPECT_NE(app(unpinned + url).output, "200") << url;
        EXPECT_FALSE(contains(app("timeout 3 " + pinnedShell_ + " -c 'exec 3<>/dev/tcp/" + kOtherAddress + "/" +
                                  kPinnedPort + " && echo connected' 2>&1")
                                  .output,
                              "connected"));
        others += app(unpinned + "http://" + kOtherSite + "/other").output == "200" ? 1 : 0;
    }
    EXPECT_EQ(others, 3);
    EXPECT_EQ(arrivals(fileText(serverLog()), "/other"), std::vector<std::string>(3, kHost));

    // Questions the guard cannot read by name are no claimed name's, and it holds none of them:
    // each reaches the resolver and is answered.
    const auto wire = [](const std::vector<std::string>& labels) {
        std::vector<std::uint8_t> message{0x5a, 0x17, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
        for (const auto& label : labels) {
            message.push_back(static_cast<std::uint8_t>(label.size()));
            message.insert(message.end(), label.begin(), label.end());
        }
        message.insert(message.end(), {0, 0, 1, 0, 1});
        return message;
    };
    auto compressed = std::vector<std::uint8_t>{0x5a, 0x17, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0xc0, 18, 0, 1, 0, 1};
    const auto written = wire({"other", "example", "test"});
    compressed.insert(compressed.end(), written.begin() + 12, written.end() - 4);
    const struct {
        std::vector<std::uint8_t> message;
        const char* answer;
        const char* what;
    } shapes[] = {
        {wire({"other", "example", "test"}), "rcode 0", "a name written out"},
        {compressed, "rcode 0", "a compressed name"},
        {wire({"caf\xc3\xa9", "other", "example", "test"}), "rcode 0", "a label in UTF-8"},
        {wire({"www.other", "example", "test"}), "rcode 5", "a label holding a dot (refused: no upstream)"},
        {wire({"a b", "other", "example", "test"}), "rcode 0", "a label holding a space"},
    };
    for (const auto& shape : shapes) EXPECT_EQ(question(shape.message), std::string(shape.answer) + "\n") << shape.what;

    // An address remembered for the proxied site is held whole: another site served there times
    // out as well, until the daemon is back.
    const std::string atRemembered = unpinned + "--resolve " + kOtherSite + ":80:" + kProxiedAddress + " http://" +
                                     kOtherSite + "/shared";
    EXPECT_EQ(app(atRemembered).output, "000");

    // vorlanectl, with no daemon to ask, reads what holds from the kernel.
    const auto printed = inSupervisorsNamespaces({VORLANECTL_PROGRAM, "--socket", daemon_->socketPath(), "status"});
    EXPECT_EQ(printed.exitCode, 3) << printed.output;
    EXPECT_TRUE(contains(printed.output, "Pinned apps:  held offline by the guard")) << printed.output;
    EXPECT_TRUE(contains(printed.output, "Sites:        other apps' lookups of proxied or blocked sites are held"))
        << printed.output;
    const auto json = inSupervisorsNamespaces({VORLANECTL_PROGRAM, "--socket", daemon_->socketPath(), "status", "--json"});
    EXPECT_TRUE(contains(json.output, "\"pinnedAppsHeld\": true")) << json.output;
    EXPECT_TRUE(contains(json.output, "\"sitesHeld\": true")) << json.output;

    // What left directly while the daemon was away, counted before it is back (it then sends the
    // other site's connection to the remembered address on directly, as it should).
    ASSERT_NO_FATAL_FAILURE(divert_->settleCapture(capture));
    const std::size_t direct = DivertNamespaces::packets(capture);

    // The daemon started again in the same place says the gap was guarded.
    daemon_ = std::make_unique<DaemonProcess>(folder_, testkit::extensionConfigText(),
                                              std::vector<std::string>{"--flow-source", "linux"});
    daemon_->launchThrough({"nsenter", "--target", std::to_string(supervisor_), "--mount", "--net", "--"});
    daemon_->start();
    EXPECT_TRUE(contains(daemon_->log(), "the guard kept pinned apps offline and held other apps' lookups of proxied "
                                         "or blocked sites"))
        << daemon_->log();
    bool guarded = false;
    for (const auto& incident : daemon_->status().incidents.value_or(std::vector<Incident>{}))
        guarded = guarded || (incident.kind == Incident::Kind::unprotected && incident.guarded);
    EXPECT_TRUE(guarded);
    EXPECT_FALSE(contains(daemon_->log(), "XT match")) << daemon_->log();
    // Its kernel programs pinned, a program started through an interpreter that this kernel
    // leaves to the daemon is held while the daemon is away, and the status says so.
    if (opensRefused()) {
        const auto back = inSupervisorsNamespaces({VORLANECTL_PROGRAM, "--socket", daemon_->socketPath(), "status"});
        EXPECT_TRUE(contains(back.output, "waits for the daemon to place it, and is held offline while the daemon is away"))
            << back.output;
    }
    // With the daemon back, the other site at the remembered address is its own again: the
    // daemon reads its name and sends it on directly.
    EXPECT_EQ(app(atRemembered).output, "200");
    EXPECT_EQ(arrivals(fileText(serverLog()), "/shared"), std::vector<std::string>{kHost});

    EXPECT_EQ(direct, 0u) << fileText(capture);
    EXPECT_EQ(lookups(kProxiedSite), 0u) << fileText(dnsLog());
    EXPECT_EQ(lookups(kBlockedSite), 0u) << fileText(dnsLog());
    EXPECT_EQ(lookups(kOtherSite), 3u + 2u) << fileText(dnsLog());  // the rounds', and two of the shapes
    std::cout << "[          ] while away: " << direct << " direct packets, " << lookups(kProxiedSite) + lookups(kBlockedSite)
              << " lookups of the proxied and blocked sites; " << others << " of 3 requests to another site served\n";
}

// A pinned app's connection begun while the daemon is away is held, and the kernel tries it
// again only after a back-off that doubles each time (after 1, 3, 7, 15, 31 seconds). Once the
// daemon is back, it does not wait for its next try: it ends at once, and the app meets a failed
// connect it can try again. Nothing of it leaves directly meanwhile.
TEST_F(GuardWhileAwayTest, AConnectionHeldWhileAwayDoesNotWaitOnceTheDaemonIsBack) {
    // Newer kernels try a few times a second apart before they back off: the doubling alone, as
    // Debian 12's kernel has it.
    networks_->run(networks_->host(), {"sh", "-c", "sysctl -qw net.ipv4.tcp_syn_linear_timeouts=0 2>/dev/null; true"});
    ASSERT_NO_FATAL_FAILURE(startUnderSupervisor());
    const std::string capture = folder_.file("direct.txt");
    ASSERT_NO_FATAL_FAILURE(divert_->startCapture(capture, "src host " + kHost + " and dst port " + kPinnedPort));
    std::ifstream pid(pidFile());
    pid_t killed = -1;
    ASSERT_TRUE(pid >> killed);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return ::kill(killed, 0) != 0; }));

    const std::string output = folder_.file("held.out");
    const auto began = std::chrono::system_clock::now();
    networks_->start(networks_->host(),
                     {pinnedShell_, "-c",
                      "if (exec 3<>/dev/tcp/" + kOtherAddress + "/" + kPinnedPort +
                          ") 2>/dev/null; then echo connected; else echo failed; fi; date +%s.%N"},
                     output);
    // Past its fourth try (the kernel shows how often it backed off): the next comes 31 seconds
    // after it began.
    EXPECT_TRUE(eventually([&] {
        return contains(networks_->run(networks_->host(), {"ss", "-Htni", "state", "syn-sent"}).output, "backoff:4");
    }, 40s)) << networks_->run(networks_->host(), {"ss", "-Htni", "state", "syn-sent"}).output;
    ASSERT_TRUE(fileText(output).empty()) << fileText(output);

    daemon_ = std::make_unique<DaemonProcess>(folder_, testkit::extensionConfigText(),
                                              std::vector<std::string>{"--flow-source", "linux"});
    daemon_->launchThrough({"nsenter", "--target", std::to_string(supervisor_), "--mount", "--net", "--"});
    daemon_->start();
    const auto back = std::chrono::system_clock::now();
    ASSERT_TRUE(eventually([&] { return linesOf(fileText(output)).size() == 2; }, 40s)) << fileText(output);
    const auto lines = linesOf(fileText(output));
    const double ended = std::stod(lines[1]);
    const double seconds = std::chrono::duration<double>(back.time_since_epoch()).count();
    const double begun = std::chrono::duration<double>(began.time_since_epoch()).count();
    std::cout << "[          ] held connection: " << lines[0] << " " << ended - seconds
              << " s after the daemon answered (" << seconds - begun << " s after it began)\n";
    EXPECT_LT(ended - seconds, 2.5) << daemon_->log();
    EXPECT_TRUE(contains(daemon_->log(), "ended 1 connections that the guard held while the daemon was away"))
        << daemon_->log();
    ASSERT_NO_FATAL_FAILURE(divert_->settleCapture(capture));
    EXPECT_EQ(DivertNamespaces::packets(capture), 0u) << fileText(capture);
}

// While the daemon is away, the user whose app is pinned starts programs through an interpreter
// on a file: a tool of no app (`python3 tool.py`) and a build script whose commands fetch
// (`bash build.sh`, with curl inside) reach the other site as they would without Vorlane, since
// the kernel decides each as its interpreter opens its file; a script of the pinned app's
// folder, started the same way, stays offline (nothing of it leaves, the capture says). Where the
// kernel refuses the program that follows the files programs open, such programs wait for the
// daemon, held: there is nothing to show here.
TEST_F(GuardWhileAwayTest, ProgramsStartedThroughAnInterpreterWhileTheDaemonIsAwayAreDecidedByTheirFiles) {
    if (const auto why = opensRefused()) GTEST_SKIP() << "this kernel does not follow the files programs open: " << *why;
    const std::string tool = folder_.file("tool.py");
    std::ofstream(tool) << "import urllib.request\n"
                           "print(urllib.request.urlopen('http://" << kOtherAddress << "/tool', timeout=5).status)\n";
    const std::string build = folder_.file("build.sh");
    std::ofstream(build) << "curl -s --noproxy '*' --max-time 5 -o /dev/null -w '%{http_code}' http://" << kOtherAddress
                         << "/build\n";
    const std::string pinnedScript = folder_.file("apps/PinnedShell/fetch.py");
    std::ofstream(pinnedScript) << "import socket\n"
                                   "s = socket.create_connection(('" << kOtherAddress << "', " << kPinnedPort << "), 3)\n"
                                   "print('connected')\n";
    ASSERT_NO_FATAL_FAILURE(startUnderSupervisor());
    const std::string capture = folder_.file("direct.txt");
    ASSERT_NO_FATAL_FAILURE(divert_->startCapture(capture, "src host " + kHost + " and dst port " + kPinnedPort));
    std::ifstream pid(pidFile());
    pid_t killed = -1;
    ASSERT_TRUE(pid >> killed);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return ::kill(killed, 0) != 0; }));
    int served = 0, held = 0;
    for (int round = 0; round < 3; ++round) {
        served += app(std::string(kPython) + " " + tool).output == "200\n" ? 1 : 0;
        served += app(std::string(kBashProgram) + " " + build).output == "200" ? 1 : 0;
        held += contains(app("timeout 5 " + std::string(kPython) + " " + pinnedScript + " 2>&1").output, "connected") ? 0 : 1;
    }
    ASSERT_NO_FATAL_FAILURE(divert_->settleCapture(capture));
    const std::size_t direct = DivertNamespaces::packets(capture);
    EXPECT_EQ(served, 6);
    EXPECT_EQ(held, 3);
    EXPECT_EQ(direct, 0u) << fileText(capture);
    EXPECT_EQ(arrivals(fileText(serverLog()), "/tool"), std::vector<std::string>(3, kHost));
    EXPECT_EQ(arrivals(fileText(serverLog()), "/build"), std::vector<std::string>(3, kHost));
    std::cout << "[          ] while away: " << served << " of 6 interpreter runs of no app served, " << held
              << " of 3 of the pinned app's held, " << direct << " direct packets of it\n";
}

}  // namespace
}  // namespace vorlane
