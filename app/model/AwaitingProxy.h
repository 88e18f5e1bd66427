#pragma once
// Rules made in proxy mode before any proxy existed: the first proxy added goes to them. Stored
// under "awaitingProxy" after every change (demo mode neither reads nor keeps a stored set).
// Rule edits add to it and drop from it; the proxy list hands its first proxy to it.
#include <set>

#include "engine/support/Uuid.h"

namespace vorlane {

class SettingsStore;

class AwaitingProxy {
public:
    AwaitingProxy(SettingsStore& settings, bool isDemo);

    const std::set<Uuid>& ids() const { return awaiting_; }
    void set(std::set<Uuid> ids);
    void drop(const Uuid& id);

private:
    SettingsStore& settings_;
    std::set<Uuid> awaiting_;
};

}  // namespace vorlane
