#pragma once
// The engine client of the real daemon: installs it, keeps its configuration, starts and
// watches it, turns its run state into availabilities, and carries every request to it.
#include <cstdint>
#include <optional>
#include <string>

#include "app/services/EngineClient.h"
#include "app/services/ProviderChannel.h"
#include "app/services/Scheduler.h"
#include "app/services/SettingsStore.h"
#include "app/services/TunnelControl.h"
#include "engine/protocol/EngineRequest.h"

namespace vorlane {

class LiveEngine final : public EngineClient {
public:
    // The settings key of the paused switch.
    static constexpr std::string_view kPausedKey = "enginePaused";
    // Deadlines of the three requests, in seconds.
    static constexpr double kStatusDeadline = 10;
    static constexpr double kApplyDeadline = 30;
    static constexpr double kCheckDeadline = 120;
    // The wait for the daemon to answer after it was started.
    static constexpr int kConnectChecks = 100;
    static constexpr double kConnectInterval = 0.1;

    LiveEngine(TunnelControl& tunnel, ProviderChannel& channel, SettingsStore& settings, Scheduler& scheduler);
    ~LiveEngine() override;

    void activate() override;
    void reactivate() override;
    void apply(EngineState state, StatusCompletion done) override;
    void status(StatusCompletion done) override;
    // The daemon keys its digest with a secret of its own, so the app cannot compute it: it is
    // the digest the daemon answered the last successful apply with, while the state is the one
    // applied then; otherwise a text no status carries.
    std::string stateDigest(const EngineState& state) const override;
    void check(std::optional<Uuid> proxyID, bool lookup, StatusCompletion done) override;
    void setPaused(bool paused, Completion done) override;
    void uninstall(Completion done) override;

    // Loads or writes the configuration and brings the daemon up.
    void startTunnel();
    // Maps the daemon's run state to a report and restarts a daemon that went down.
    void refreshAvailability();
    void send(const EngineRequest& request, double deadline, StatusCompletion done);

    const EngineAvailability& availability() const { return availability_; }

private:

    void reportAvailability(const EngineAvailability& value);
    bool pausedSetting() const;
    void observeTunnel();
    void waitForConnection(int checksLeft);
    void removeConfigurationThenDeactivate(Completion done);

    TunnelControl& tunnel_;
    ProviderChannel& channel_;
    SettingsStore& settings_;
    Scheduler& scheduler_;
    EngineAvailability availability_;
    bool manager_ = false;      // a configuration is in use
    bool observing_ = false;    // the daemon's run state is being followed
    std::uint64_t nextRequest_ = 1;
    // The last state applied (by its digest, which stays in this process) and the digest the
    // daemon reported for it.
    struct Applied {
        std::string state;
        std::string reported;
    };
    std::optional<Applied> applied_;
    std::optional<std::uint64_t> deactivation_;  // the pending removal request
    Completion deactivationDone_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vorlane
