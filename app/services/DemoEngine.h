#pragma once
// The simulated engine of demo mode: installs nothing, sends nothing, and answers every status
// with a fixed sample built from the last applied state.
#include <vector>

#include "app/services/EngineClient.h"
#include "app/services/Scheduler.h"
#include "engine/protocol/ExitReport.h"
#include "platform/Clock.h"

namespace vorlane {

class DemoEngine final : public EngineClient {
public:
    // `hosting`: the second sample exit reads as a data-centre address.
    DemoEngine(Scheduler& scheduler, const platform::Clock& clock, bool hosting);

    void activate() override;
    void reactivate() override;
    void apply(EngineState state, StatusCompletion done) override;
    void status(StatusCompletion done) override;
    void check(std::optional<Uuid> proxyID, bool lookup, StatusCompletion done) override;
    void setPaused(bool paused, Completion done) override;
    void uninstall(Completion done) override;

    const EngineState& state() const { return state_; }
    EngineStatus sampleStatus() const;
    ProxyHealth sampleHealth(const ProxyProfile& proxy, std::size_t position) const;
    std::vector<ExitReport> sampleReports() const;

    static constexpr double kCheckSeconds = 0.6;

private:
    Scheduler& scheduler_;
    const platform::Clock& clock_;
    bool hosting_;
    EngineState state_;
};

}  // namespace vorlane
