// The hold of a table that cannot pin a process: each answer is read by process id and kept
// only when the process with that id still has the start time it had when the hold was taken.
#include "platform/ProcessTable.h"

namespace vorlane::platform {
namespace {

class CheckedHold final : public ProcessHold {
public:
    CheckedHold(const ProcessTable& table, std::int32_t pid, std::uint64_t startTime)
        : table_(table), pid_(pid), startTime_(startTime) {}

    std::optional<std::uint64_t> startTime() const override {
        return table_.startTime(pid_) == startTime_ ? std::optional(startTime_) : std::nullopt;
    }
    std::optional<std::vector<SocketDescriptor>> sockets() const override {
        auto sockets = table_.sockets(pid_);
        if (!sockets || !startTime()) return std::nullopt;
        return sockets;
    }
    std::optional<std::string> executablePath() const override { return table_.executablePath(pid_, startTime_); }
    std::optional<std::uint32_t> userID() const override {
        auto user = table_.userID(pid_);
        if (!user || !startTime()) return std::nullopt;
        return user;
    }
    std::optional<std::uint64_t> socketAt(int fd) const override {
        const auto all = sockets();
        if (!all) return std::nullopt;
        for (const auto& socket : *all)
            if (socket.fd == fd) return socket.inode;
        return std::nullopt;
    }

private:
    const ProcessTable& table_;
    const std::int32_t pid_;
    const std::uint64_t startTime_;
};

}  // namespace

std::unique_ptr<ProcessHold> ProcessTable::hold(std::int32_t pid) const {
    const auto started = startTime(pid);
    if (!started) return nullptr;
    return std::make_unique<CheckedHold>(*this, pid, *started);
}

std::optional<ProcessDescription> ProcessTable::describe(std::int32_t pid) const {
    const auto started = startTime(pid);
    if (!started) return std::nullopt;
    auto executable = executablePath(pid, started);
    if (!executable) return std::nullopt;
    auto executed = executedPath(pid, started).value_or(*executable);
    return ProcessDescription{pid, 0, 'R', *started, userID(pid), std::move(*executable), std::move(executed)};
}

}  // namespace vorlane::platform
