#pragma once
// What the daemon's divert tests set up, in network namespaces of their own
// (testkit/FlowNetworks): the peers on the net side (microsocks at the proxy's address, the
// servers of netpeer.py), apps pinned by their folder (copies of a program), the real daemon
// diverting in the host namespace, and captures on the net side that count what reached them.
// Each step asserts; call it inside ASSERT_NO_FATAL_FAILURE.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/ApplicationRule.h"
#include "extension/tests/DaemonProcess.h"
#include "extension/tests/NamespacePeers.h"
#include "testkit/ExtensionConfigText.h"
#include "testkit/FlowNetworks.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testsupport {

// How long a peer, a capture or a supervised daemon may take to become ready: many seconds on a
// busy machine or in an emulated guest (scripts/kernel-vm.sh); the wait only tells one that
// never does.
inline constexpr std::chrono::seconds kReadyWait{30};

class DivertNamespaces {
public:
    // Why the tests cannot run here: no namespaces, or one of `programs` is not installed.
    static std::optional<std::string> unavailableReason(std::initializer_list<const char*> programs) {
        if (auto reason = testkit::FlowNetworks::unavailableReason()) return reason;
        for (const char* program : programs)
            if (!installed(program)) return std::string(program) + " is not installed";
        return std::nullopt;
    }
    static bool installed(const char* program) {
        return testkit::runCommand({"sh", "-c", std::string("command -v ") + program}).exitCode == 0;
    }

    // The folder holds the apps, the daemon's files and the peers' output; it outlives this.
    explicit DivertNamespaces(const testkit::TemporaryFolder& folder)
        : folder_(folder), networks_(std::make_unique<testkit::FlowNetworks>()) {}

    testkit::FlowNetworks& networks() const { return *networks_; }
    DaemonProcess& daemon() const { return *daemon_; }

    // Gives the net side's link these addresses too (the host reaches them by its default route).
    void addNetAddresses(const std::vector<std::string>& addresses) const {
        for (const auto& address : addresses)
            ASSERT_EQ(networks_->run(networks_->net(), {"ip", "addr", "add", address + "/32", "dev", "vfn0"}).exitCode, 0);
    }

    // microsocks at the proxy's address, connecting out from it; waits until it listens.
    void startProxy() const {
        networks_->start(networks_->net(), {"microsocks", "-i", kProxy, "-p", std::to_string(kProxyPort), "-b", kProxy});
        ASSERT_TRUE(eventually([&] {
            return networks_->run(networks_->net(), {"sh", "-c", "ss -ltn | grep -q " + kProxy + ":" + std::to_string(kProxyPort)})
                       .exitCode == 0;
        }, kReadyWait));
    }

    // dnsmasq on the net side at the servers' address (the resolver both sides name), answering
    // each name of `addresses` with its address and logging every query to `log`; waits until
    // it runs.
    void startResolver(const std::string& log, const std::vector<std::pair<std::string, std::string>>& addresses) const {
        std::vector<std::string> argv{"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                                      "--no-hosts", "--listen-address=" + kServer, "--bind-interfaces", "--pid-file",
                                      "--log-queries", "--log-facility=" + log};
        for (const auto& [name, address] : addresses) argv.push_back("--address=/" + name + "/" + address);
        networks_->start(networks_->net(), argv);
        ASSERT_TRUE(eventually([&] { return contains(fileText(log), "started"); })) << fileText(log);
    }

    // A server of netpeer.py on the net side, with these arguments; waits until it is ready.
    void startPeer(std::vector<std::string> arguments, const std::string& output) const {
        std::vector<std::string> argv{kPython, "-u", kPeer};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        networks_->start(networks_->net(), argv, output);
        ASSERT_TRUE(eventually([&] { return contains(fileText(output), "ready"); }, kReadyWait)) << fileText(output);
    }

    // A copy of `program` inside the app folder apps/<app> (made when missing), that only its
    // owner may run: a program of an app the rules name by its folder. Its path.
    std::string pinnedCopy(const std::string& app, const std::string& program) const {
        const std::string folder = folder_.file("apps/" + app);
        std::filesystem::create_directories(folder);
        const std::string copy = folder + "/" + std::filesystem::path(program).filename().string();
        std::filesystem::copy_file(std::filesystem::canonical(program), copy);
        std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
        return copy;
    }

    // The rule's form of the app folder apps/<app> that pinnedCopy() made, whose program is
    // `program` (its file name).
    ApplicationRule pinnedApp(const std::string& app, const std::string& program) const {
        return ApplicationRule{folder_.file("apps/" + app), app, program, {program}};
    }

    // The daemon with the Linux flow source and these further arguments, in the host namespace,
    // given `state` (as root's).
    void startDaemon(std::vector<std::string> arguments, const EngineState& state) {
        startServing(std::move(arguments), testkit::extensionConfigText());
        ASSERT_EQ(daemon_->send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);
    }
    // The same with the configuration `configuration`, given no state: the users it serves apply
    // their own.
    void startServing(std::vector<std::string> arguments, std::string configuration) {
        arguments.insert(arguments.begin(), {"--flow-source", "linux"});
        daemon_ = std::make_unique<DaemonProcess>(folder_, std::move(configuration), std::move(arguments));
        daemon_->launchThrough({"ip", "netns", "exec", networks_->host()});
        daemon_->start();
    }

    // A capture on the net side writing one line per packet of `filter` that `link` carries (vfn0:
    // the link from the host; lo: where the proxy meets the servers), with these further options
    // of tcpdump; waits until it listens. It also sees the marks of settleCapture().
    void startCapture(const std::string& output, const std::string& filter, const std::string& link = "vfn0",
                      const std::vector<std::string>& options = {"-U"}) {
        std::vector<std::string> argv{"tcpdump", "-i", link, "-n", "-l"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("(" + filter + ") or (udp and dst host " + kServer + " and dst port " + std::to_string(kMarkPort) + ")");
        networks_->start(networks_->net(), argv, output);
        captureLinks_.emplace_back(output, link);
        // tcpdump says where it listens once it does.
        ASSERT_TRUE(eventually([&] { return contains(fileText(output), "listening on"); }, kReadyWait))
            << fileText(output);
    }
    // Waits until `capture` holds every packet it saw before now: tcpdump hands over what it
    // captured in order, so a mark sent now across its link shows only after all of them.
    void settleCapture(const std::string& capture) const {
        const auto found = std::find_if(captureLinks_.begin(), captureLinks_.end(),
                                        [&](const auto& entry) { return entry.first == capture; });
        ASSERT_NE(found, captureLinks_.end()) << capture << " is no capture of these namespaces";
        // Across vfn0 from the host (as the packets it watches come, whatever way it looks);
        // across lo from within the net side.
        const std::string& from = found->second == "lo" ? networks_->net() : networks_->host();
        const std::size_t before = marks(capture);
        const std::string send = "import socket; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b'mark', ('" +
                                 kServer + "', " + std::to_string(kMarkPort) + "))";
        ASSERT_TRUE(eventually([&] {
            if (marks(capture) > before) return true;
            networks_->run(from, {kPython, "-c", send});
            return false;
        }, kReadyWait)) << fileText(capture);
    }
    // The packets a capture holds so far, the marks aside.
    static std::size_t packets(const std::string& capture) {
        std::size_t count = 0;
        for (const auto& line : linesOf(fileText(capture))) count += contains(line, " IP") && !isMark(line) ? 1 : 0;
        return count;
    }

private:
    // Where settleCapture() sends its marks, a port no test serves.
    static constexpr std::uint16_t kMarkPort = 40999;
    static bool isMark(const std::string& line) { return contains(line, "." + std::to_string(kMarkPort) + ": UDP"); }
    static std::size_t marks(const std::string& capture) {
        std::size_t count = 0;
        for (const auto& line : linesOf(fileText(capture))) count += isMark(line) ? 1 : 0;
        return count;
    }

    const testkit::TemporaryFolder& folder_;
    std::unique_ptr<testkit::FlowNetworks> networks_;
    std::unique_ptr<DaemonProcess> daemon_;  // goes before the namespaces
    std::vector<std::pair<std::string, std::string>> captureLinks_;  // each capture's output and link
};

}  // namespace vorlane::testsupport
