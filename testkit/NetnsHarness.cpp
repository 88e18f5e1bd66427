#include "testkit/NetnsHarness.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace vorlane::testkit {
namespace {

constexpr const char* kInsideVariable = "VORLANE_NETNS_INSIDE";

bool onPath(const std::string& program) {
    return runCommand({"sh", "-c", "command -v " + program}).exitCode == 0;
}

std::string uniquePrefix() {
    static std::atomic<int> counter{0};
    return "vlt" + std::to_string(getpid()) + "x" + std::to_string(counter++);
}

}  // namespace

std::optional<std::string> NetnsHarness::unavailableReason() {
    if (geteuid() != 0) return "network namespaces need root";
    for (const char* program : {"ip", "dnsmasq", "python3"}) {
        if (!onPath(program)) return std::string(program) + " is not installed (scripts/setup.sh installs it)";
    }
    return std::nullopt;
}

bool NetnsHarness::inside() { return std::getenv(kInsideVariable) != nullptr; }

NetnsHarness::NetnsHarness() {
    const std::string prefix = uniquePrefix();
    engine_ = prefix + "-eng";
    lan_ = prefix + "-lan";
    vpn_ = prefix + "-vpn";
    try {
        build();
    } catch (...) {
        teardown();
        throw;
    }
}

NetnsHarness::~NetnsHarness() { teardown(); }

void NetnsHarness::must(std::vector<std::string> argv) {
    const auto result = runCommand(argv);
    if (result.exitCode != 0) {
        std::string command;
        for (const auto& arg : argv) command += arg + " ";
        throw std::runtime_error("harness step failed: " + command + "-> " + result.output);
    }
}

CommandResult NetnsHarness::run(const std::string& ns, std::vector<std::string> argv, std::chrono::milliseconds timeout) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    return runCommand(argv, timeout);
}

CommandResult NetnsHarness::runInside(const std::string& filter, std::chrono::milliseconds timeout) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    return run(engine_, {"env", std::string(kInsideVariable) + "=1", self, "--gtest_filter=" + filter}, timeout);
}

bool NetnsHarness::waitForListener(const std::string& ns, const std::string& protocol, std::uint16_t port) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto result = run(ns, {"ss", "-Hln" + protocol, "sport = :" + std::to_string(port)});
        if (result.exitCode == 0 && !result.output.empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return false;
}

void NetnsHarness::build() {
    using L = NetnsLayout;
    for (const auto& ns : {engine_, lan_, vpn_}) {
        must({"ip", "netns", "add", ns});
        created_.push_back(ns);
        must({"ip", "-n", ns, "link", "set", "lo", "up"});
    }
    // Each veth pair is made inside its namespaces: nothing appears in the machine's own.
    must({"ip", "-n", engine_, "link", "add", L::physicalInterface, "type", "veth", "peer", "name", "vllan0",
          "netns", lan_});
    must({"ip", "-n", engine_, "link", "add", L::vpnInterface, "type", "veth", "peer", "name", "vltun0", "netns", vpn_});
    must({"ip", "-n", engine_, "addr", "add", std::string(L::physicalAddress) + "/24", "dev", L::physicalInterface});
    must({"ip", "-n", engine_, "addr", "add", "198.51.100.2/24", "dev", L::vpnInterface});
    must({"ip", "-n", lan_, "addr", "add", std::string(L::router) + "/24", "dev", "vllan0"});
    must({"ip", "-n", vpn_, "addr", "add", std::string(L::vpnGateway) + "/24", "dev", "vltun0"});
    must({"ip", "-n", lan_, "addr", "add", std::string(L::serverAddress) + "/32", "dev", "lo"});
    must({"ip", "-n", lan_, "addr", "add", std::string(L::vpnServerAddress) + "/32", "dev", "lo"});
    must({"ip", "-n", vpn_, "addr", "add", std::string(L::serverAddress) + "/32", "dev", "lo"});
    // Like real routers, the lan and the VPN answer ARP only for addresses of the link it came
    // in on; a bound socket that finds no route would otherwise reach the servers on-link.
    for (const auto& ns : {lan_, vpn_}) must({"ip", "netns", "exec", ns, "sysctl", "-qw", "net.ipv4.conf.all.arp_ignore=1"});
    must({"ip", "-n", engine_, "link", "set", L::physicalInterface, "up"});
    must({"ip", "-n", engine_, "link", "set", L::vpnInterface, "up"});
    must({"ip", "-n", lan_, "link", "set", "vllan0", "up"});
    must({"ip", "-n", vpn_, "link", "set", "vltun0", "up"});
    // The VPN owns the default route; the physical router is known only through the route to
    // the VPN's own server, as a VPN client leaves it.
    must({"ip", "-n", engine_, "route", "add", "default", "via", L::vpnGateway, "dev", L::vpnInterface});
    must({"ip", "-n", engine_, "route", "add", std::string(L::vpnServerAddress) + "/32", "via", L::router, "dev",
          L::physicalInterface});

    for (const auto& [ns, page] : {std::pair{lan_, L::lanPage}, std::pair{vpn_, L::vpnPage}}) {
        const auto root = folder_.file(ns);
        std::filesystem::create_directories(root);
        runCommand({"sh", "-c", "printf '%s' '" + std::string(page) + "' > " + root + "/index.html"});
        servers_.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{"ip", "netns", "exec", ns, "python3", "-m", "http.server", std::to_string(L::httpPort),
                                     "--bind", L::serverAddress, "--directory", root},
            ChildOptions{folder_.file(ns + "-http.log"), false}));
    }
    servers_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"ip", "netns", "exec", lan_, "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
                                 "--no-resolv", "--no-hosts", "--bind-interfaces",
                                 std::string("--listen-address=") + L::dnsServer, "--port=53", "--user=root",
                                 "--pid-file=" + folder_.file("dnsmasq.pid"),
                                 std::string("--address=/") + L::siteName + "/" + L::serverAddress},
        ChildOptions{folder_.file("dnsmasq.log"), false}));
    if (!waitForListener(lan_, "t", L::httpPort) || !waitForListener(vpn_, "t", L::httpPort) ||
        !waitForListener(lan_, "u", 53)) {
        throw std::runtime_error("the namespace servers did not start; see " + folder_.path());
    }
}

void NetnsHarness::teardown() {
    for (auto& server : servers_) server->stop();
    servers_.clear();
    for (const auto& ns : created_) runCommand({"ip", "netns", "delete", ns});
    created_.clear();
}

}  // namespace vorlane::testkit
