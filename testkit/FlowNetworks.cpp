#include "testkit/FlowNetworks.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vorlane::testkit {
namespace {

constexpr const char* kPrefix = "vlf";

std::string uniquePrefix() {
    static std::atomic<int> counter{0};
    return std::string(kPrefix) + std::to_string(getpid()) + "x" + std::to_string(counter++);
}

std::string resolverFolder(const std::string& ns) { return "/etc/netns/" + ns; }

// The test process that made namespace `ns` ("vlf<pid>x<n>-host"), or nothing for other names.
std::optional<pid_t> makerOf(const std::string& ns) {
    if (!ns.starts_with(kPrefix)) return std::nullopt;
    const char* const begin = ns.data() + std::string_view(kPrefix).size();
    const char* const end = ns.data() + ns.size();
    pid_t pid = 0;
    const auto [after, error] = std::from_chars(begin, end, pid);
    if (error != std::errc() || after == begin || after == end || *after != 'x' || pid <= 0) return std::nullopt;
    return pid;
}

// A test run that crashed or was killed left its namespaces and the processes it started in
// them: they are removed, with their resolver folders. Runs still alive are left alone.
void removeOrphans() {
    std::istringstream names(runCommand({"ip", "netns", "list"}).output);
    for (std::string line; std::getline(names, line);) {
        const std::string ns = line.substr(0, line.find(' '));
        const auto maker = makerOf(ns);
        if (!maker || ::kill(*maker, 0) == 0 || errno != ESRCH) continue;
        std::istringstream pids(runCommand({"ip", "netns", "pids", ns}).output);
        for (pid_t pid = 0; pids >> pid;) ::kill(pid, SIGKILL);
        runCommand({"ip", "netns", "delete", ns});
        std::error_code ignored;
        std::filesystem::remove_all(resolverFolder(ns), ignored);
    }
}

}  // namespace

std::optional<std::string> FlowNetworks::unavailableReason() {
    if (geteuid() != 0) return "network namespaces need root";
    if (runCommand({"sh", "-c", "command -v ip"}).exitCode != 0) return "ip is not installed";
    return std::nullopt;
}

FlowNetworks::FlowNetworks() {
    removeOrphans();
    const std::string prefix = uniquePrefix();
    host_ = prefix + "-host";
    net_ = prefix + "-net";
    try {
        for (const auto& ns : {host_, net_}) {
            must({"ip", "netns", "add", ns});
            created_.push_back(ns);
        }
        // The pair is made inside the host namespace, its peer straight in the net one.
        must({"ip", "-n", host_, "link", "add", "vfh0", "type", "veth", "peer", "name", "vfn0", "netns", net_});
        using L = FlowNetworksLayout;
        must({"ip", "-n", host_, "addr", "add", std::string(L::hostAddress) + "/24", "dev", "vfh0"});
        must({"ip", "-n", net_, "addr", "add", std::string(L::netAddress) + "/24", "dev", "vfn0"});
        must({"ip", "-n", host_, "-6", "addr", "add", std::string(L::hostAddress6) + "/64", "dev", "vfh0", "nodad"});
        must({"ip", "-n", net_, "-6", "addr", "add", std::string(L::netAddress6) + "/64", "dev", "vfn0", "nodad"});
        for (const auto& [ns, link] : {std::pair{host_, "vfh0"}, std::pair{net_, "vfn0"}}) {
            must({"ip", "-n", ns, "link", "set", "lo", "up"});
            must({"ip", "-n", ns, "link", "set", link, "up"});
        }
        must({"ip", "-n", host_, "route", "add", "default", "via", L::netAddress});
        for (const auto& ns : {host_, net_}) {
            std::filesystem::create_directories(resolverFolder(ns));
            std::ofstream(resolverFolder(ns) + "/resolv.conf") << "nameserver " << L::netAddress << "\n";
        }
    } catch (...) {
        teardown();
        throw;
    }
}

FlowNetworks::~FlowNetworks() { teardown(); }

void FlowNetworks::must(std::vector<std::string> argv) {
    const auto result = runCommand(argv);
    if (result.exitCode == 0) return;
    std::string command;
    for (const auto& arg : argv) command += arg + " ";
    throw std::runtime_error("network step failed: " + command + "-> " + result.output);
}

void FlowNetworks::teardown() {
    processes_.clear();
    std::error_code ignored;
    for (const auto& ns : {host_, net_})
        if (!ns.empty()) std::filesystem::remove_all(resolverFolder(ns), ignored);
    for (const auto& ns : created_) runCommand({"ip", "netns", "delete", ns});
    created_.clear();
}

CommandResult FlowNetworks::run(const std::string& ns, std::vector<std::string> argv, std::chrono::milliseconds timeout) const {
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    return runCommand(argv, timeout);
}

ChildProcess& FlowNetworks::start(const std::string& ns, std::vector<std::string> argv, const std::string& outputFile) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    processes_.push_back(std::make_unique<ChildProcess>(argv, ChildOptions{outputFile, false}));
    return *processes_.back();
}

void FlowNetworks::enter(const std::string& ns) const {
    const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::system_category(), "open namespace");
    const int result = ::setns(fd, CLONE_NEWNET);
    ::close(fd);
    if (result != 0) throw std::system_error(errno, std::system_category(), "setns");
}

}  // namespace vorlane::testkit
