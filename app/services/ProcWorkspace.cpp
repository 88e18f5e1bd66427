#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unistd.h>

#include "app/services/Workspace.h"
#include "app/services/X11Windows.h"
#include "engine/model/ApplicationRule.h"

namespace vorlane {
namespace {

double bootTime() {
    static const double value = [] {
        std::ifstream stat("/proc/stat");
        std::string line;
        while (std::getline(stat, line)) {
            if (line.rfind("btime ", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);
        }
        return 0.0;
    }();
    return value;
}

bool isServicePath(std::string_view path) {
    for (std::string_view prefix : {"/usr/lib/systemd/", "/lib/systemd/", "/usr/libexec/", "/usr/sbin/", "/sbin/"}) {
        if (path.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

}  // namespace

std::optional<RunningApp> ProcWorkspace::process(std::int32_t pid) const {
    const std::string base = "/proc/" + std::to_string(pid);
    char target[4096];
    const ssize_t length = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (length <= 0) return std::nullopt;
    std::string executable(target, static_cast<std::size_t>(length));
    constexpr std::string_view deleted = " (deleted)";
    if (executable.size() > deleted.size() && executable.ends_with(deleted)) executable.resize(executable.size() - deleted.size());

    std::ifstream statFile(base + "/stat");
    std::string stat;
    if (!std::getline(statFile, stat)) return std::nullopt;
    // The command name may hold spaces and parentheses: the fields follow the last ")".
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    RunningApp app;
    app.pid = pid;
    std::string field;
    fields >> app.state >> app.parent;
    // Field 22 (starttime) is the 20th after the state.
    for (int i = 0; i < 17 && fields >> field; ++i) {
    }
    unsigned long long ticks = 0;
    if (fields >> ticks) {
        const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
        if (hz > 0 && bootTime() > 0) app.launchedAt = Date::fromUnixTime(bootTime() + static_cast<double>(ticks) / hz);
    }
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            app.uid = static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
            break;
        }
    }
    app.executable = canonicalPath(executable);
    app.regular = !isServicePath(app.executable);
    return app;
}

std::vector<RunningApp> ProcWorkspace::processes() const {
    std::vector<RunningApp> out;
    DIR* folder = ::opendir("/proc");
    if (!folder) return out;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (!end || *end != '\0' || pid <= 0) continue;
        if (auto app = process(static_cast<std::int32_t>(pid))) out.push_back(std::move(*app));
    }
    ::closedir(folder);
    return out;
}

std::int32_t ProcWorkspace::ownPid() const { return static_cast<std::int32_t>(::getpid()); }

uid_t ProcWorkspace::ownUid() const { return ::getuid(); }

ProcWorkspace::ProcWorkspace() = default;
ProcWorkspace::~ProcWorkspace() = default;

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
