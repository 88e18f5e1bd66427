#pragma once
// The small human-readable snapshot "status.json" beside the profile: what the engine reports
// of every rule and proxy, rewritten after a poll only when it changed.
#include <optional>

#include "app/model/Diagnostics.h"
#include "engine/model/RoutingProfile.h"

namespace vorlane {

class AppModel;

class DiagnosticsFile {
public:
    explicit DiagnosticsFile(AppModel& model);

    Diagnostics build() const;
    Diagnostics::Route route(const AppRoute& route) const;
    // Writes the snapshot when it differs from the last one written (never in demo mode).
    void write();
    const std::optional<Diagnostics>& last() const { return last_; }

private:
    AppModel& model_;
    std::optional<Diagnostics> last_;
};

}  // namespace vorlane
