#include "platform/linux/divert/BpfTrampolines.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <linux/bpf.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/linux/UniqueFd.h"
#include "platform/linux/divert/BpfLoadFailure.h"

namespace vorlane::platform {

bool needsTrampoline(const bpf_program* program) {
    if (bpf_program__type(program) == BPF_PROG_TYPE_LSM) return true;
    if (bpf_program__type(program) != BPF_PROG_TYPE_TRACING) return false;
    const auto attach = bpf_program__expected_attach_type(program);
    return attach == BPF_TRACE_FENTRY || attach == BPF_TRACE_FEXIT || attach == BPF_MODIFY_RETURN;
}

std::optional<std::string> trampolineRefused(const bpf_program* program) {
    if (!needsTrampoline(program)) return std::nullopt;
    // The kernel function it is attached to: its section names it after the kind ("fexit/NAME").
    const std::string_view section = bpf_program__section_name(program);
    const auto slash = section.find('/');
    if (slash == std::string_view::npos) return "no kernel function named for " + std::string(section);
    const std::string function(section.substr(slash + 1));
    const auto attach = bpf_program__expected_attach_type(program);
    const LibbpfMessages quiet;
    const int id = libbpf_find_vmlinux_btf_id(function.c_str(), attach);
    if (id < 0) return "the kernel does not describe " + function + " (" + std::strerror(-id) + ")";
    // r0 = 0; exit
    const bpf_insn nothing[] = {{BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_0, 0, 0, 0}, {BPF_JMP | BPF_EXIT, 0, 0, 0, 0}};
    bpf_prog_load_opts options{};
    options.sz = sizeof options;
    options.expected_attach_type = attach;
    options.attach_btf_id = static_cast<__u32>(id);
    const UniqueFd loaded(bpf_prog_load(bpf_program__type(program), "trampoline", "GPL", nothing, 2, &options));
    if (!loaded) return "the kernel refuses a program at " + function + " (" + std::strerror(errno) + ")";
    return std::nullopt;
}

}  // namespace vorlane::platform
