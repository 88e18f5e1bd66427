#pragma once
// The BPF file system, where kernel programs and maps are pinned so that they outlive the
// process that loaded them. systemd mounts one on /sys/fs/bpf at boot; a machine without
// systemd often has none, and then nothing pinned can outlive the daemon. mountBpfFileSystem()
// puts one there as systemd would (mode 0700, nosuid, nodev, noexec), and only where it
// outlives the caller: in a mount namespace the caller shares with the process that started it
// (a supervisor, a shell), never in one of its own (`unshare -m`, `ip netns exec`, a sandboxed
// service), where it would go with the caller and a guard resting on it would hold nothing
// once the caller is gone.
#include <optional>
#include <string>
#include <variant>

namespace vorlane::platform {

// Whether `folder` is the root of, or lies in, a mounted BPF file system.
bool isBpfFileSystem(const std::string& folder);

// What mountBpfFileSystem() did: nothing (one was there), or mounted one.
enum class BpfMount { alreadyThere, mounted };

// Mounts a BPF file system on `folder` when none is there; or why it did not: the kernel has
// no BPF (no such file system, or no `folder`), the mount would not outlive the caller (a
// mount namespace of its own), or the kernel refused (no right to mount).
std::variant<BpfMount, std::string> mountBpfFileSystem(const std::string& folder);

}  // namespace vorlane::platform
