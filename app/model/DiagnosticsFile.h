#pragma once
// The small human-readable snapshot "status.json" beside the profile: what the engine reports
// of every rule and proxy, rewritten after a poll only when it changed.
#include <optional>

#include "app/model/Diagnostics.h"
#include "app/services/FileWrites.h"
#include "engine/model/RoutingProfile.h"

namespace vorlane {

class EngineSync;
class ProfileStore;
class Protection;
class ProxyList;
class RunningApps;

class DiagnosticsFile {
public:
    // The snapshot of the store's rules and proxies as the other parts see them; `demo`: never
    // written.
    DiagnosticsFile(const ProfileStore& store, const Protection& protection, const RunningApps& apps,
                    const EngineSync& engine, const ProxyList& proxies, FileWrites& writes, bool demo);

    Diagnostics build() const;
    Diagnostics::Route route(const AppRoute& route) const;
    // Writes the snapshot when it differs from the last one written (never in demo mode).
    void write();
    const std::optional<Diagnostics>& last() const { return last_; }

private:
    const ProfileStore& store_;
    const Protection& protection_;
    const RunningApps& apps_;
    const EngineSync& engine_;
    const ProxyList& proxies_;
    FileWrites& writes_;
    bool demo_;
    std::optional<Diagnostics> last_;
};

}  // namespace vorlane
