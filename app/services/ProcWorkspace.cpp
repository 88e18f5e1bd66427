#include "app/services/ProcWorkspace.h"

#include <csignal>
#include <string_view>
#include <unistd.h>

#include "app/services/X11Windows.h"
#include "engine/model/ApplicationRule.h"
#include "platform/SystemTimes.h"

namespace vorlane {
namespace {

bool isServicePath(std::string_view path) {
    for (std::string_view prefix : {"/usr/lib/systemd/", "/lib/systemd/", "/usr/libexec/", "/usr/sbin/", "/sbin/"}) {
        if (path.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

std::optional<RunningApp> runningApp(const platform::ProcessTable& table, std::int32_t pid) {
    const auto described = table.describe(pid);
    if (!described) return std::nullopt;
    RunningApp app;
    app.pid = pid;
    app.parent = described->parent;
    app.state = described->state;
    app.uid = static_cast<uid_t>(described->userID.value_or(0));
    app.launchedAt = platform::processStartDate(described->startTime);
    app.executable = canonicalPath(described->executed.empty() ? described->executable : described->executed);
    app.regular = !isServicePath(app.executable);
    return app;
}

}  // namespace

ProcWorkspace::ProcWorkspace(BackgroundWork& work, const platform::ProcessTable& table, QObject* parent)
    : ProcWorkspace(&work, nullptr, table, parent) {}

ProcWorkspace::ProcWorkspace(const platform::ProcessTable& table, QObject* parent)
    : ProcWorkspace(nullptr, std::make_unique<WorkerThread>("processes"), table, parent) {}

ProcWorkspace::ProcWorkspace(BackgroundWork* work, std::unique_ptr<WorkerThread> ownWork,
                             const platform::ProcessTable& table, QObject* parent)
    : QObject(parent),
      table_(table),
      ownWork_(std::move(ownWork)),
      looks_(work ? *work : static_cast<BackgroundWork&>(*ownWork_), [&table] { return lookAt(table); },
             [this](std::vector<RunningApp> found) {
                 processes_ = std::move(found);
                 if (onRefreshed) onRefreshed();
             }) {
    // The first look starts at once, so that it is there by the time anyone watches.
    refresh();
}

ProcWorkspace::~ProcWorkspace() = default;

std::vector<RunningApp> ProcWorkspace::lookAt(const platform::ProcessTable& table) {
    std::vector<RunningApp> out;
    for (const auto pid : table.allPIDs()) {
        if (auto app = runningApp(table, pid)) out.push_back(std::move(*app));
    }
    return out;
}

void ProcWorkspace::refresh() { looks_.request(); }

std::optional<RunningApp> ProcWorkspace::process(std::int32_t pid) const { return runningApp(table_, pid); }

std::int32_t ProcWorkspace::ownPid() const { return static_cast<std::int32_t>(::getpid()); }

uid_t ProcWorkspace::ownUid() const { return ::getuid(); }

bool ProcWorkspace::signal(std::int32_t pid, ProcessSignal which) {
    if (pid <= 0) return false;
    int number = SIGTERM;
    switch (which) {
        case ProcessSignal::stop: number = SIGSTOP; break;
        case ProcessSignal::resume: number = SIGCONT; break;
        case ProcessSignal::terminate: number = SIGTERM; break;
    }
    return ::kill(pid, number) == 0;
}

X11Windows* ProcWorkspace::windows() const {
    if (!triedDisplay_) {
        triedDisplay_ = true;
        windows_ = X11Windows::connect();
    }
    return windows_.get();
}

std::optional<std::int32_t> ProcWorkspace::frontmostPid() const {
    X11Windows* x11 = windows();
    return x11 ? x11->activePid() : std::nullopt;
}

bool ProcWorkspace::activate(std::int32_t pid) {
    X11Windows* x11 = windows();
    return x11 && x11->activate(pid);
}

int ProcWorkspace::closeWindows(std::int32_t pid) {
    X11Windows* x11 = windows();
    return x11 ? x11->close(pid) : 0;
}

}  // namespace vorlane
