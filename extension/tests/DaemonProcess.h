#pragma once
// The real vorlane-extension program, started by a test in a temporary folder: its state
// folder, configuration, control socket and log all live there. It runs with no flow source.
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "engine/control/ControlClient.h"
#include "extension/UserFolders.h"
#include "extension/tests/ProviderHarness.h"
#include "platform/AtomicFile.h"
#include "testkit/Subprocess.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testsupport {

inline constexpr const char* kDaemonProgram = VORLANE_DAEMON_PROGRAM;
inline constexpr const char* kVorlanectl = VORLANECTL_PROGRAM;

class DaemonProcess {
public:
    // The folder must outlive the daemon; `arguments` are added to the daemon's command line.
    DaemonProcess(const testkit::TemporaryFolder& folder, std::string configuration,
                  std::vector<std::string> arguments = {})
        : folder_(folder), configuration_(std::move(configuration)), arguments_(std::move(arguments)) {}
    ~DaemonProcess() { kill(SIGKILL); }

    // Starts the program through a launcher (such as `ip netns exec NAME`).
    void launchThrough(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }

    std::string stateFolder() const { return folder_.file("state"); }
    std::string socketPath() const { return folder_.file("run/engine.sock"); }
    std::string logFile() const { return folder_.file("daemon.log"); }
    std::string stateFile(const std::string& name) const { return stateFolder() + "/" + name; }
    // A file of `user`'s own folder in the state folder (root's: this test's requests are root's).
    std::string userStateFile(const std::string& name, uid_t user = 0) const {
        return UserFolders::folderOf(stateFolder(), user) + "/" + name;
    }

    // Starts the daemon and waits until it answers a status.
    void start() {
        platform::writeFileAtomically(folder_.file("extension.json"), configuration_, 0644);
        std::vector<std::string> argv{kDaemonProgram,          "--state-dir", stateFolder(), "--config",
                                      folder_.file("extension.json"), "--socket", socketPath()};
        argv.insert(argv.end(), arguments_.begin(), arguments_.end());
        argv.insert(argv.begin(), launcher_.begin(), launcher_.end());
        process_ = std::make_unique<testkit::ChildProcess>(argv, testkit::ChildOptions{logFile(), false});
        // A start under a sanitizer on a busy machine, or in an emulated guest beside other
        // work, can take many seconds; the wait only tells a daemon that never answers.
        const bool answers = eventually(
            [&] {
                try {
                    client().send(EngineRequest(EngineRequest::Command::status), 1s);
                    return true;
                } catch (const ControlError&) {
                    return false;
                }
            },
            120s);
        if (!answers) throw std::runtime_error("the daemon did not answer; see " + logFile());
    }

    // Sends a signal and waits for the exit; the exit status (-1 after a fatal signal).
    std::optional<int> kill(int signal) {
        if (!process_) return std::nullopt;
        ::kill(process_->pid(), signal);
        if (!process_->waitForExit(10s)) process_->stop();
        const auto code = process_->exitCode();
        process_.reset();
        return code;
    }

    // The running daemon's process id; -1 before start() and after kill().
    pid_t pid() const { return process_ ? process_->pid() : -1; }

    ControlClient client() const { return ControlClient(ControlClient::Options{socketPath(), 0}); }
    EngineReply send(const EngineRequest& request) const { return client().send(request, 60s); }
    EngineStatus status() const { return send(EngineRequest(EngineRequest::Command::status)).status.value(); }

    std::string log() const {
        std::ifstream in(logFile());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::size_t logCount(const std::string& text) const {
        const std::string all = log();
        std::size_t count = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
        return count;
    }

private:
    const testkit::TemporaryFolder& folder_;
    std::string configuration_;
    std::vector<std::string> arguments_;
    std::vector<std::string> launcher_;
    std::unique_ptr<testkit::ChildProcess> process_;
};

// A folder that other users may pass through, for programs run as them.
inline void openToOthers(const std::string& folder) { ::chmod(folder.c_str(), 0755); }

}  // namespace vorlane::testsupport
