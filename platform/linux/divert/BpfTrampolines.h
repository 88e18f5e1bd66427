#pragma once
// Whether this kernel lets a BPF program run at a kernel function's entry or exit, through a
// trampoline (fentry, fexit). Debian 12's kernel does; a kernel that is locked down against
// them, or built without them, refuses such a program as it is loaded, whatever it does. A
// program that needs one is loaded only where the kernel takes it, and its object's other
// programs load without it.
#include <optional>
#include <string>

struct bpf_program;

namespace vorlane::platform {

// Whether a program of an object runs through a trampoline.
bool needsTrampoline(const bpf_program* program);

// Why this kernel refuses the trampoline `program` needs (a program that does nothing, at the
// same place, is loaded to ask); absent when it takes it, or the program needs none.
std::optional<std::string> trampolineRefused(const bpf_program* program);

}  // namespace vorlane::platform
