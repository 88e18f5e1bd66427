#pragma once
// The command line of vorlane-extension.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/support/InstallPaths.h"

namespace vorlane {

struct DaemonOptions {
    std::string stateFolder = std::string(InstallPaths::kStateFolder);
    std::string configFile = std::string(InstallPaths::kConfigFile);
    std::string socketPath = std::string(InstallPaths::kControlSocket);
    std::string flowSource = "none";
    bool logToStandardError = true;
    bool logToSystemLog = false;
    // Where checks go, for tests and private deployments: the probe's echo endpoints
    // (host:port/path), the check service's URL, its certificate authority, and name mappings
    // of the lookups' HTTP client (host:port:address:port, as curl's connect-to).
    std::vector<std::string> probeEndpoints;
    std::optional<std::string> checkEndpoint;
    std::optional<std::string> checkAuthority;
    std::vector<std::string> connectTo;
    // How long a control connection may take to deliver its request.
    std::chrono::milliseconds readDeadline{10'000};
    // Only remove what a daemon that is gone left of its divert, and exit: by default routing is
    // turned off on purpose and the guard goes too; with keepGuard (the stop commands after a
    // crash, a stop or a restart) pinned apps and claimed sites stay offline until the next start.
    bool removeDivert = false;
    bool keepGuard = false;
    // Where the kernel programs of the Linux divert are pinned, in a mounted BPF file system, so
    // that they outlive the daemon; empty: not pinned.
    static constexpr std::string_view kDefaultPinFolder = InstallPaths::kPinFolder;
    std::string pinFolder = std::string(kDefaultPinFolder);

    // The environment variable that chooses the flow source when --flow-source is not given
    // (as the app's supervisor and scripts/run-daemon.sh set it).
    static constexpr const char* kFlowSourceVariable = "VORLANE_FLOW_SOURCE";

    // Throws std::invalid_argument with the reason; "--help" throws HelpRequested.
    // `flowSourceVariable` is the value of VORLANE_FLOW_SOURCE, when set.
    static DaemonOptions parse(const std::vector<std::string>& arguments,
                               const std::optional<std::string>& flowSourceVariable = std::nullopt);
    static std::string usage();

    struct HelpRequested {};
};

}  // namespace vorlane
