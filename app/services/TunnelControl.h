#pragma once
// Our layer in place of the system's extension installer and transparent-proxy configuration:
// how the daemon is installed, configured, started, stopped and removed. Two implementations:
// the systemd unit put in place by a privileged helper, and, for development, tests and
// machines without systemd, a supervisor that runs the daemon itself.
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

#include "app/services/EngineClient.h"
#include "engine/support/Json.h"

namespace vorlane {

// The daemon's run state, in the vocabulary the engine client maps to availabilities.
enum class TunnelStatus { invalid, disconnected, connecting, connected, reasserting, disconnecting };

// The saved configuration of the daemon.
struct TunnelConfiguration {
    Json engineVersion;      // "engineVersion" as stored (any JSON kind; null when missing)
    bool enabled = false;    // installed and allowed to run
    bool onDemand = false;   // started with the system and brought back when it stops

    friend bool operator==(const TunnelConfiguration&, const TunnelConfiguration&) = default;
};

// The answers to one installation request. Every handler runs on the main thread.
struct InstallHandlers {
    // A running daemon of another version is about to be replaced (both versions given);
    // called synchronously, before the replacement.
    std::function<void(const std::string& existing, const std::string& replacement)> replacing;
    // The user has to allow the installation (the system's password prompt is up).
    std::function<void()> needsApproval;
    // `completed` false: done only after a restart of the computer.
    std::function<void(bool completed)> finished;
    std::function<void(const std::string& error)> failed;
};

class TunnelControl {
public:
    virtual ~TunnelControl() = default;

    // Installing (or replacing) and removing the daemon.
    virtual void submitActivation(InstallHandlers handlers) = 0;
    virtual void submitDeactivation(InstallHandlers handlers) = 0;

    // The saved configuration; absent when none is saved.
    virtual void loadConfiguration(std::function<void(Outcome<std::optional<TunnelConfiguration>>)> done) = 0;
    virtual void saveConfiguration(const TunnelConfiguration& configuration, Completion done) = 0;
    virtual void removeConfiguration(Completion done) = 0;

    // Starting and stopping the daemon; the status follows through `onStatusChanged`.
    virtual void start(Completion done) = 0;
    virtual void stop() = 0;
    virtual TunnelStatus status() const = 0;
    std::function<void()> onStatusChanged;

    // Where the daemon answers, and the uid it must run as.
    virtual std::string socketPath() const = 0;
    virtual uid_t daemonUid() const = 0;

protected:
    void statusChanged() {
        if (onStatusChanged) onStatusChanged();
    }
};

}  // namespace vorlane
