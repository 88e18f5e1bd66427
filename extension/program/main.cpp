// vorlane-extension: the daemon that routes the machine's traffic by the app's rules.
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <variant>

#include "extension/ExtensionDaemon.h"
#include "extension/linux/DivertClaim.h"
#include "extension/linux/LinuxFlowSource.h"
#include "platform/DescriptorLimit.h"

namespace {

// The Linux divert: nftables and a policy rule send the selected traffic to the daemon.
vorlane::DivertedFlows linuxDivert(const std::string& pinFolder) {
    vorlane::DivertedFlows diverted;
    diverted.exemptMark = vorlane::kExemptMark;
    diverted.claimNamespace = []() -> std::variant<std::shared_ptr<void>, std::string> {
        auto claim = vorlane::claimDivert("this daemon starts nothing (one daemon diverts a network namespace at a time)");
        if (auto* refusal = std::get_if<std::string>(&claim)) return std::move(*refusal);
        return std::make_shared<vorlane::platform::NamespaceClaim>(std::get<vorlane::platform::NamespaceClaim>(std::move(claim)));
    };
    diverted.makeSource = [pinFolder](const vorlane::DivertedFlows::Parts& parts) -> std::unique_ptr<vorlane::FlowSource> {
        vorlane::LinuxFlowSourceOptions options;
        options.pinFolder = pinFolder;
        // The default folder's BPF file system is mounted where the system has none, as systemd
        // does at boot; nothing is mounted for a folder named on the command line.
        options.mountBpfFileSystem = pinFolder == vorlane::DaemonOptions::kDefaultPinFolder;
        options.pipes = parts.pipes;
        options.blocking = parts.blocking;
        options.flowExecutors = parts.coreExecutors;
        options.log = parts.log;
        options.notice = parts.notice;
        return std::make_unique<vorlane::LinuxFlowSource>(parts.executor, options);
    };
    diverted.guardLeft = [pinFolder]() -> vorlane::GuardLeft {
        vorlane::LinuxFlowSourceOptions options;
        options.pinFolder = pinFolder;
        return vorlane::guardLeftInPlace(options);
    };
    return diverted;
}

}  // namespace

int main(int argc, char** argv) {
    // Each tunnel of a browser gateway holds several descriptors.
    vorlane::platform::raiseDescriptorLimit();
    vorlane::DaemonOptions options;
    try {
        std::optional<std::string> flowSource;
        if (const char* named = std::getenv(vorlane::DaemonOptions::kFlowSourceVariable)) flowSource = named;
        options = vorlane::DaemonOptions::parse(std::vector<std::string>(argv + 1, argv + argc), flowSource);
    } catch (const vorlane::DaemonOptions::HelpRequested&) {
        std::cout << vorlane::DaemonOptions::usage();
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "vorlane-extension: " << error.what() << "\n" << vorlane::DaemonOptions::usage();
        return 2;
    }
    if (options.removeDivert) {
        // Run by whoever outlives the daemon: with --keep-guard by the unit's stop commands and
        // the app's supervisor after a crash; without, where routing is turned off on purpose.
        vorlane::LinuxFlowSourceOptions divert;
        divert.pinFolder = options.pinFolder;
        if (const auto error = vorlane::removeLeftDivert(divert, !options.keepGuard)) {
            std::cerr << "vorlane-extension: " << *error << "\n";
            return 1;
        }
        return 0;
    }
    // Files and sockets are private unless the daemon widens them itself.
    ::umask(077);
    std::signal(SIGPIPE, SIG_IGN);
    const std::string pinFolder = options.pinFolder;
    vorlane::ExtensionDaemon daemon(std::move(options), linuxDivert(pinFolder));
    return daemon.run();
}
