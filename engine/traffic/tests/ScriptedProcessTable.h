#pragma once
// A process table that a test sets up: processes with start times, executables and sockets,
// and a TCP table; it counts how often it is asked.
#include <atomic>
#include <map>
#include <tuple>

#include "platform/ProcessTable.h"

namespace vorlane::testing {

class ScriptedProcessTable final : public platform::ProcessTable {
public:
    // The network namespace the table's caller is in (where its holds look at descriptors).
    static constexpr std::uint64_t kNetwork = 4096;
    struct Process {
        std::uint64_t startTime = 1;
        std::string executable;
        std::optional<std::vector<platform::SocketDescriptor>> sockets = std::vector<platform::SocketDescriptor>{};
        std::uint32_t user = 1000;
        // What its descriptors are when looked at directly (see looksAtSockets).
        std::map<int, platform::LoopbackPorts> loopback = {};
        // The network namespace of those sockets.
        std::uint64_t network = kNetwork;
    };
    std::map<std::int32_t, Process> processes;
    // (local port, remote port) -> inodes
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::vector<std::uint64_t>> tcp;
    mutable std::atomic<int> pathReads{0};
    mutable std::atomic<int> socketListings{0};
    mutable std::atomic<int> listings{0};
    mutable std::atomic<int> tcpLookups{0};
    // Whether its holds look at descriptors directly (else they say they cannot).
    bool looksAtSockets = false;

    std::vector<std::int32_t> allPIDs() const override {
        ++listings;
        std::vector<std::int32_t> pids;
        for (const auto& entry : processes) pids.push_back(entry.first);
        return pids;
    }
    std::optional<std::uint64_t> startTime(std::int32_t pid) const override {
        const auto found = processes.find(pid);
        return found == processes.end() ? std::nullopt : std::optional(found->second.startTime);
    }
    std::optional<std::string> executablePath(std::int32_t pid, std::optional<std::uint64_t> start) const override {
        ++pathReads;
        const auto found = processes.find(pid);
        if (found == processes.end() || (start && *start != found->second.startTime)) return std::nullopt;
        return found->second.executable;
    }
    std::optional<std::uint32_t> userID(std::int32_t pid) const override {
        const auto found = processes.find(pid);
        return found == processes.end() ? std::nullopt : std::optional(found->second.user);
    }
    std::optional<std::vector<platform::SocketDescriptor>> sockets(std::int32_t pid) const override {
        ++socketListings;
        const auto found = processes.find(pid);
        if (found == processes.end()) return std::nullopt;
        return found->second.sockets;
    }
    bool holdsSocket(std::int32_t pid, int fd, std::uint64_t inode) const override {
        const auto found = processes.find(pid);
        if (found == processes.end() || !found->second.sockets) return false;
        for (const auto& socket : *found->second.sockets)
            if (socket.fd == fd && socket.inode == inode) return true;
        return false;
    }
    // A hold on the process with the id now, which answers nothing once the id has another
    // start time. A descriptor is looked at alone, without listing the others.
    std::unique_ptr<platform::ProcessHold> hold(std::int32_t pid) const override {
        const auto found = processes.find(pid);
        if (found == processes.end()) return nullptr;
        return std::make_unique<Hold>(*this, pid, found->second.startTime);
    }
    std::optional<std::uint64_t> network() const override {
        return looksAtSockets ? std::optional(kNetwork) : std::nullopt;
    }
    std::vector<std::uint64_t> tcpSocketInodes(std::uint16_t localPort, std::uint16_t remotePort) const override {
        ++tcpLookups;
        const auto found = tcp.find({localPort, remotePort});
        return found == tcp.end() ? std::vector<std::uint64_t>{} : found->second;
    }

private:
    class Hold final : public platform::ProcessHold {
    public:
        Hold(const ScriptedProcessTable& table, std::int32_t pid, std::uint64_t startTime)
            : table_(table), pid_(pid), startTime_(startTime) {}
        std::optional<std::uint64_t> startTime() const override {
            return process() ? std::optional(startTime_) : std::nullopt;
        }
        std::optional<std::vector<platform::SocketDescriptor>> sockets() const override {
            return process() ? table_.sockets(pid_) : std::nullopt;
        }
        std::optional<std::uint64_t> socketAt(int fd) const override {
            const auto* found = process();
            if (!found || !found->sockets) return std::nullopt;
            for (const auto& socket : *found->sockets)
                if (socket.fd == fd) return socket.inode;
            return std::nullopt;
        }
        std::optional<std::string> executablePath() const override { return table_.executablePath(pid_, startTime_); }
        platform::SocketLook loopbackPortsAt(int fd) const override {
            if (!table_.looksAtSockets) return {};
            const auto* found = process();
            if (!found) return {true, std::nullopt};
            const auto at = found->loopback.find(fd);
            if (at == found->loopback.end()) return {true, std::nullopt};
            return {true, at->second, found->network};
        }
        std::optional<std::uint32_t> userID() const override {
            const auto* found = process();
            return found ? std::optional(found->user) : std::nullopt;
        }

    private:
        const Process* process() const {
            const auto found = table_.processes.find(pid_);
            return found == table_.processes.end() || found->second.startTime != startTime_ ? nullptr : &found->second;
        }
        const ScriptedProcessTable& table_;
        const std::int32_t pid_;
        const std::uint64_t startTime_;
    };
};

}  // namespace vorlane::testing
