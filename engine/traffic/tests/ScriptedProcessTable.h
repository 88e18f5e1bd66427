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
    struct Process {
        std::uint64_t startTime = 1;
        std::string executable;
        std::optional<std::vector<platform::SocketDescriptor>> sockets = std::vector<platform::SocketDescriptor>{};
    };
    std::map<std::int32_t, Process> processes;
    // (local port, remote port) -> inodes
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::vector<std::uint64_t>> tcp;
    mutable std::atomic<int> pathReads{0};
    mutable std::atomic<int> socketListings{0};
    mutable std::atomic<int> listings{0};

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
    std::vector<std::uint64_t> tcpSocketInodes(std::uint16_t localPort, std::uint16_t remotePort) const override {
        const auto found = tcp.find({localPort, remotePort});
        return found == tcp.end() ? std::vector<std::uint64_t>{} : found->second;
    }
};

}  // namespace vorlane::testing
