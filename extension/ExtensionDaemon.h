#pragma once
// The daemon as a whole: builds the engine objects and the provider, starts the provider, opens
// the control socket once the provider is ready, and runs until SIGTERM or SIGINT, which run the
// stop sequence. Asio threads do the I/O; a small pool takes the calls that block (applies,
// route changes, file writes).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "extension/DaemonOptions.h"
#include "extension/FlowSource.h"
#include "platform/KernelPipe.h"

namespace vorlane {

// The source of the machine's diverted flows (--flow-source linux), which the program wires in:
// the mark that keeps the daemon's own sockets out of the divert, and how the source is made on
// the daemon's loops.
struct DivertedFlows {
    struct Parts {
        asio::any_io_executor executor;                    // the engine's shared loop
        asio::any_io_executor blocking;                    // the pool of calls that block
        std::vector<asio::any_io_executor> coreExecutors;  // one loop per core
        std::shared_ptr<platform::PipePool> pipes;         // shared by every kernel-path relay
        std::function<void(const std::string&)> log;        // the source's faults
        std::function<void(const std::string&)> notice;     // what else it did of note
    };
    std::uint32_t exemptMark = 0;
    // Takes the claim of the one daemon that diverts this network namespace, before anything
    // else of the daemon starts: held for as long as what it gives lives; or, where another
    // process holds it, the words of the refusal. Empty: no claim is taken.
    std::function<std::variant<std::shared_ptr<void>, std::string>()> claimNamespace;
    std::function<std::unique_ptr<FlowSource>(const Parts&)> makeSource;
    // What an earlier run's guard holds, asked before the source starts; empty: never one.
    std::function<GuardLeft()> guardLeft;
};

class ExtensionDaemon {
public:
    ExtensionDaemon(DaemonOptions options, DivertedFlows divertedFlows);
    ~ExtensionDaemon();

    // Runs until a signal stops the daemon; the process's exit status: 0 after an orderly stop,
    // 1 when another process holds the divert of the network namespace (nothing was touched),
    // or when the provider or the control socket could not start.
    int run();

private:
    struct Parts;
    DaemonOptions options_;
    DivertedFlows divertedFlows_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace vorlane
