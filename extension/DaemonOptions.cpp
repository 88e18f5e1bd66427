#include "extension/DaemonOptions.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace vorlane {
namespace {

// A positive number of seconds, fractions allowed, as milliseconds.
std::chrono::milliseconds seconds(const std::string& name, const std::string& value) {
    double number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size() || !(number > 0) || number > 3600)
        throw std::invalid_argument("bad number of seconds for " + name + ": " + value);
    return std::chrono::milliseconds(std::max<std::int64_t>(1, static_cast<std::int64_t>(number * 1000)));
}

bool validFlowSource(const std::string& value) { return value == "none" || value == "linux"; }

}  // namespace

std::string DaemonOptions::usage() {
    const std::string stateFolder(InstallPaths::kStateFolder), configFile(InstallPaths::kConfigFile),
        controlSocket(InstallPaths::kControlSocket);
    return "usage: vorlane-extension [options]\n"
           "  --state-dir DIR        engine files (default " + stateFolder + ")\n"
           "  --config FILE          configuration (default " + configFile + ")\n"
           "  --socket PATH          control socket (default " + controlSocket + ")\n"
           "  --flow-source SOURCE   where flows come from: none (default, or VORLANE_FLOW_SOURCE)\n"
           "                         or linux (divert this machine's traffic; needs root)\n"
           "  --log stderr|syslog|both   where log lines go (default stderr)\n"
           "  --remove-divert        turn routing off: remove what a daemon that is gone left of its\n"
           "                         divert, and its guard that keeps pinned apps offline, and exit\n"
           "                         (while a daemon runs in this network namespace: nothing, status 1)\n"
           "  --keep-guard           with --remove-divert: leave the guard (after a crash, stop or restart)\n"
           "  --bpf-folder DIR       where the kernel programs are pinned (default " + std::string(kDefaultPinFolder) + ";\n"
           "                         \"none\": not pinned, and nothing keeps pinned apps offline while the daemon is away)\n"
           "For tests and private deployments:\n"
           "  --probe-endpoint HOST:PORT/PATH   an echo endpoint of the proxy probe (repeatable)\n"
           "  --check-endpoint URL              the exit-check service\n"
           "  --check-ca FILE                   certificate authority of the check service\n"
           "  --connect-to HOST:PORT:ADDR:PORT  name mapping of exit lookups (repeatable)\n"
           "  --read-deadline SECONDS           time a control connection has for its request (default 10)\n";
}

DaemonOptions DaemonOptions::parse(const std::vector<std::string>& arguments,
                                   const std::optional<std::string>& flowSourceVariable) {
    DaemonOptions options;
    if (flowSourceVariable && !flowSourceVariable->empty()) {
        if (!validFlowSource(*flowSourceVariable))
            throw std::invalid_argument(std::string(kFlowSourceVariable) + " must be none or linux, not " + *flowSourceVariable);
        options.flowSource = *flowSourceVariable;
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (name == "--help" || name == "-h") throw HelpRequested{};
        if (name == "--remove-divert") {
            options.removeDivert = true;
            continue;
        }
        if (name == "--keep-guard") {
            options.keepGuard = true;
            continue;
        }
        if (i + 1 >= arguments.size()) throw std::invalid_argument(name == "" ? "empty argument" : "missing value of " + name);
        const std::string& value = arguments[++i];
        if (name == "--state-dir") {
            options.stateFolder = value;
        } else if (name == "--config") {
            options.configFile = value;
        } else if (name == "--socket") {
            options.socketPath = value;
        } else if (name == "--flow-source") {
            if (!validFlowSource(value)) throw std::invalid_argument("unknown flow source " + value + " (none or linux)");
            options.flowSource = value;
        } else if (name == "--log") {
            if (value != "stderr" && value != "syslog" && value != "both")
                throw std::invalid_argument("unknown log " + value + " (stderr, syslog or both)");
            options.logToStandardError = value != "syslog";
            options.logToSystemLog = value != "stderr";
        } else if (name == "--probe-endpoint") {
            options.probeEndpoints.push_back(value);
        } else if (name == "--check-endpoint") {
            options.checkEndpoint = value;
        } else if (name == "--check-ca") {
            options.checkAuthority = value;
        } else if (name == "--connect-to") {
            options.connectTo.push_back(value);
        } else if (name == "--bpf-folder") {
            options.pinFolder = value == "none" ? std::string() : value;
        } else if (name == "--read-deadline") {
            options.readDeadline = seconds(name, value);
        } else {
            throw std::invalid_argument("unknown option " + name);
        }
    }
    for (const auto* path : {&options.stateFolder, &options.configFile, &options.socketPath})
        if (path->empty() || path->front() != '/') throw std::invalid_argument("paths must be absolute: " + *path);
    if (!options.pinFolder.empty() && options.pinFolder.front() != '/')
        throw std::invalid_argument("paths must be absolute: " + options.pinFolder);
    if (options.keepGuard && !options.removeDivert) throw std::invalid_argument("--keep-guard goes with --remove-divert");
    return options;
}

}  // namespace vorlane
