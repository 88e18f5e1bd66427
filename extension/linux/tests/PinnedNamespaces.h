#pragma once
// What the tests of pinned programs set up: a bundle holding a copy of the shell, the programs
// loaded for a pin folder, and a child with network and mount namespaces of its own and a BPF
// file system for the pins.
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "engine/model/ApplicationRule.h"
#include "extension/linux/LinuxFlowSource.h"
#include "extension/linux/tests/LoopbackConnections.h"
#include "platform/linux/ProcessDescriptor.h"
#include "platform/linux/tests/InChild.h"
#include "platform/ProcessTable.h"
#include "platform/linux/divert/PinnedProcesses.h"
#include "testkit/Subprocess.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testsupport {

// A bundle folder holding a copy of the shell, by its canonical path.
inline std::string shellBundle(testkit::TemporaryFolder& folder, const std::string& name) {
    const std::string app = folder.file(name);
    std::filesystem::create_directories(app);
    std::filesystem::copy_file(kShell, app + "/bash");
    std::filesystem::permissions(app + "/bash", std::filesystem::perms::owner_all);
    return canonicalPath(app);
}

// The kernel programs loaded with the daemon's marks and pinned in `pins`, or why not.
using Loaded = std::variant<std::unique_ptr<platform::PinnedProcesses>, std::string>;
inline Loaded loadIn(const std::string& pins) {
    return platform::PinnedProcesses::load(kTagMark, kExemptMark, platform::ProcessTable::system(), pins);
}

// A copy of process `pid`'s descriptor of the socket whose cookie is `cookie`; empty where the
// process holds no such socket.
inline platform::UniqueFd socketOf(pid_t pid, std::uint64_t cookie) {
    const auto process = platform::pidfd::open(pid);
    const auto sockets = platform::ProcessTable::system().sockets(pid);
    if (!process || !sockets) return {};
    for (const auto& socket : *sockets) {
        auto copy = platform::pidfd::copyOf(process.get(), socket.fd);
        std::uint64_t found = 0;
        socklen_t length = sizeof found;
        if (copy && ::getsockopt(copy.get(), SOL_SOCKET, SO_COOKIE, &found, &length) == 0 && found == cookie) return copy;
    }
    return {};
}

// The owner record of the socket of process `pid` whose cookie is `cookie`, read through a copy
// of the process's descriptor of it (the record is kept with the socket): `found` false where
// the process holds no such socket.
struct SocketRecord {
    bool found = false;
    std::optional<platform::SocketOwner> owner;
};
inline SocketRecord recordOfSocket(const platform::PinnedProcesses& records, pid_t pid, std::uint64_t cookie) {
    const auto socket = socketOf(pid, cookie);
    if (!socket) return {};
    return {true, records.owner(socket.get())};
}

// Runs `check` in a child with network and mount namespaces of its own and a BPF file system
// mounted on `bpfFolder`; "skip: ..." where this machine cannot. A check that hangs is ended
// after three minutes: each load of the kernel programs takes a second or more on a busy
// machine, several in an emulated guest (scripts/kernel-vm.sh), and a check may make a dozen.
inline std::string inOwnNamespaces(const std::string& bpfFolder, const std::function<std::string()>& check) {
    std::filesystem::create_directories(bpfFolder);
    return platform::testing::inChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return "skip: no namespaces";
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "skip: mounts not private";
        if (::mount("bpf", bpfFolder.c_str(), "bpf", 0, nullptr) != 0) return "skip: no BPF file system";
        if (testkit::runCommand({"ip", "link", "set", "lo", "up"}).exitCode != 0) return "skip: no loopback";
        return check();
    });
}

}  // namespace vorlane::testsupport
