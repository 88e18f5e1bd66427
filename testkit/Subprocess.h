#pragma once
// Real child processes for tests: run a command to completion, or keep one running for the
// length of a test. Children are killed by their own pid, never by name.
#include <sys/types.h>

#include <chrono>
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

// A child that runs until the object goes away (then SIGKILL and reap). Its standard input,
// output and error are /dev/null.
class ChildProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // Kills and reaps now (idempotent).
    void stop();
    // Waits for a natural exit, at most `timeout`; true when it exited.
    bool waitForExit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
};

}  // namespace vorlane::testkit
