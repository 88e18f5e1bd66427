// vorlane-extension: the daemon that routes the machine's traffic by the app's rules.
#include <sys/stat.h>

#include <csignal>
#include <iostream>

#include "extension/ExtensionDaemon.h"
#include "platform/DescriptorLimit.h"

int main(int argc, char** argv) {
    // Each tunnel of a browser gateway holds several descriptors.
    vorlane::platform::raiseDescriptorLimit();
    vorlane::DaemonOptions options;
    try {
        options = vorlane::DaemonOptions::parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const vorlane::DaemonOptions::HelpRequested&) {
        std::cout << vorlane::DaemonOptions::usage();
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "vorlane-extension: " << error.what() << "\n" << vorlane::DaemonOptions::usage();
        return 2;
    }
    // Files and sockets are private unless the daemon widens them itself.
    ::umask(077);
    std::signal(SIGPIPE, SIG_IGN);
    vorlane::ExtensionDaemon daemon(std::move(options));
    return daemon.run();
}
