#pragma once
// The daemon as a whole: builds the engine objects and the provider, starts the provider, opens
// the control socket once the provider is ready, and runs until SIGTERM or SIGINT, which run the
// stop sequence. Asio threads do the I/O; a small pool takes the calls that block (applies,
// route changes, file writes).
#include <memory>

#include "extension/DaemonOptions.h"

namespace vorlane {

class ExtensionDaemon {
public:
    explicit ExtensionDaemon(DaemonOptions options);
    ~ExtensionDaemon();

    // Runs until a signal stops the daemon; the process's exit status: 0 after an orderly stop,
    // 1 when the provider or the control socket could not start.
    int run();

private:
    struct Parts;
    DaemonOptions options_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace vorlane
