#pragma once
// Real child processes for tests: run a command to completion, or keep one running for the
// length of a test. Children are killed by their own pid, never by name.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::testkit {

struct CommandResult {
    int exitCode = -1;   // -1 when the command was killed at its deadline or could not start
    std::string output;  // standard output and standard error, interleaved
};

// Runs argv[0] (looked up in PATH) and waits for it, at most `timeout`.
CommandResult runCommand(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

struct ChildOptions {
    // Standard output and error are appended to this file; empty: /dev/null.
    std::string outputFile;
    // Runs the child in a process group of its own, and stop() ends the whole group: SIGTERM,
    // then SIGKILL after a grace period. For servers that fork helpers (dante).
    bool ownProcessGroup = false;
};

// A child that runs until the object goes away (then SIGKILL and reap). Its standard input is
// /dev/null; its output and error too unless the options name a file.
class ChildProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // Kills and reaps now (idempotent).
    void stop();
    // Waits for a natural exit, at most `timeout`; true when it exited.
    bool waitForExit(std::chrono::milliseconds timeout);
    // After waitForExit: the exit status, -1 when a signal ended the child.
    std::optional<int> exitCode() const { return exitCode_; }

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    bool ownProcessGroup_ = false;
};

}  // namespace vorlane::testkit
