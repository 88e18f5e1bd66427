#pragma once
// Whether this kernel takes the kernel program that follows the files programs open, by which the
// kernel places a program started through an interpreter on a file by that file (a kernel
// locked down against programs at a function's exit refuses it): tests whose witness is that
// placing ask first.
#include <bpf/libbpf.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/divert/BpfObjects.h"
#include "platform/linux/divert/BpfTrampolines.h"

namespace vorlane::testsupport {

// Why this kernel refuses it; absent where it takes it.
inline std::optional<std::string> opensRefused() {
    const auto bytes = platform::bpfobjects::pinnedProcessesObject();
    std::unique_ptr<bpf_object, void (*)(bpf_object*)> object(bpf_object__open_mem(bytes.data(), bytes.size(), nullptr),
                                                             bpf_object__close);
    const auto* program = object ? bpf_object__find_program_by_name(object.get(), "pinned_open") : nullptr;
    if (!program) return "the BPF programs lack it";
    return platform::trampolineRefused(program);
}

}  // namespace vorlane::testsupport
