#pragma once
// The machine's processes looked at afresh on every read, on the caller's thread: for tests of
// real launches, which look right after a process started or ended. Everything else is the
// app's own workspace.
#include "app/services/ProcWorkspace.h"

namespace vorlane::testing {

class FreshWorkspace final : public Workspace {
public:
    std::vector<RunningApp> processes() const override {
        return ProcWorkspace::lookAt(platform::ProcessTable::system());
    }
    std::optional<RunningApp> process(std::int32_t pid) const override { return inner_.process(pid); }
    std::int32_t ownPid() const override { return inner_.ownPid(); }
    uid_t ownUid() const override { return inner_.ownUid(); }
    bool signal(std::int32_t pid, ProcessSignal signal) override { return inner_.signal(pid, signal); }
    std::optional<std::int32_t> frontmostPid() const override { return inner_.frontmostPid(); }
    bool activate(std::int32_t pid) override { return inner_.activate(pid); }
    int closeWindows(std::int32_t pid) override { return inner_.closeWindows(pid); }

private:
    ProcWorkspace inner_;
};

}  // namespace vorlane::testing
