// The kernel programs of the build load on the running kernel, each object whole (as the daemon
// loads it) and each program alone; a refused load names the program and the verifier's last
// line. CI runs these on the newest kernel and on Debian 12's own (scripts/kernel-vm.sh).
#include <bpf/libbpf.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/divert/BpfLoadFailure.h"
#include "platform/linux/divert/BpfObjects.h"
#include "platform/linux/divert/BpfTrampolines.h"
#include "platform/linux/tests/InChild.h"

namespace vorlane::platform {
namespace testing {
extern const unsigned char refusedFixture[];
extern const std::size_t refusedFixtureSize;
}  // namespace testing
namespace {

std::span<const unsigned char> refusedFixture() { return {testing::refusedFixture, testing::refusedFixtureSize}; }

std::string kernelRelease() {
    utsname name{};
    return ::uname(&name) == 0 ? name.release : "an unknown kernel";
}

using Object = std::unique_ptr<bpf_object, void (*)(bpf_object*)>;

// The programs of the object that run through a trampoline this kernel refuses, with why: the
// daemon loads the object without them, as here.
std::map<std::string, std::string> refusedTrampolines(std::span<const unsigned char> object) {
    std::map<std::string, std::string> refused;
    const LibbpfMessages quiet;
    const Object opened(bpf_object__open_mem(object.data(), object.size(), nullptr), bpf_object__close);
    bpf_program* program = nullptr;
    if (opened)
        bpf_object__for_each_program(program, opened.get()) if (const auto why = trampolineRefused(program))
            refused.emplace(bpf_program__name(program), *why);
    return refused;
}

// Loads the object whole, as the daemon does (without the programs of `left`); nothing, or
// libbpf's error.
std::optional<std::string> loadWhole(std::span<const unsigned char> object, const std::map<std::string, std::string>& left) {
    const LibbpfMessages quiet;
    const Object opened(bpf_object__open_mem(object.data(), object.size(), nullptr), bpf_object__close);
    if (!opened) return std::string("cannot open: ") + std::strerror(errno);
    bpf_program* program = nullptr;
    bpf_object__for_each_program(program, opened.get()) if (left.contains(bpf_program__name(program)))
        bpf_program__set_autoload(program, false);
    if (const int error = bpf_object__load(opened.get()); error != 0) return std::strerror(-error);
    return std::nullopt;
}

// Where the kernel refuses trampolines (this machine's kernel may be locked down against them),
// the programs that need one are left out, as the daemon leaves them out; on Debian 12's kernel
// every program loads.
TEST(KernelProgramsTest, EveryProgramOfEveryObjectLoadsWholeAndAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string kernel = kernelRelease();
    for (const auto& object : bpfobjects::all()) {
        SCOPED_TRACE(std::string(object.name) + " on " + kernel);
        ASSERT_FALSE(object.bytes.empty()) << "built without the BPF programs";
        const auto left = refusedTrampolines(object.bytes);
        for (const auto& [name, why] : left)
            std::cout << "[          ] " << object.name << "'s program " << name << " is left out on " << kernel << ": "
                      << why << "\n";
        // Each program alone first: a refusal names the program and the verifier's reason.
        for (const auto& refusal : refusedPrograms(object.bytes))
            if (!left.contains(refusal.program))
                ADD_FAILURE() << "the kernel refused " << (refusal.byVerifier ? "" : "to load ") << object.name
                              << "'s program " << refusal.program << ": " << refusal.reason;
        if (const auto error = loadWhole(object.bytes, left))
            ADD_FAILURE() << object.name << " does not load whole: " << *error;
    }
}

TEST(KernelProgramsTest, ARefusedProgramIsNamedWithTheVerifiersLastLine) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const auto refused = refusedPrograms(refusedFixture());
    ASSERT_EQ(refused.size(), 1u) << "only one program of the fixture is refused";
    EXPECT_EQ(refused[0].program, "refused");
    EXPECT_TRUE(refused[0].byVerifier);
    EXPECT_NE(refused[0].reason.find("invalid bpf_context access"), std::string::npos) << refused[0].reason;
    EXPECT_EQ(verifierRefusal(refused), "the kernel refused its program refused: " + refused[0].reason);
    EXPECT_TRUE(loadWhole(refusedFixture(), {})) << "an object with a refused program loaded whole";
}

// A load without the right to use BPF is no verifier's refusal: the reason stays the error's.
TEST(KernelProgramsTest, ALoadWithoutTheRightIsNoRefusalOfTheVerifier) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string result = testing::inChild([] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[2] = {};
        if (::syscall(SYS_capset, &header, none) != 0) return std::string("capabilities kept");
        const auto refused = refusedPrograms(refusedFixture());
        if (refused.size() != 2) return "refused " + std::to_string(refused.size()) + " programs, not both";
        for (const auto& refusal : refused)
            if (refusal.byVerifier) return refusal.program + " was taken for the verifier's refusal: " + refusal.reason;
        return verifierRefusal(refused) ? std::string("a verifier's refusal was told") : std::string("ok");
    });
    EXPECT_EQ(result, "ok");
}

TEST(KernelProgramsTest, TheVerifiersLastLineLeavesItsStatisticsAside) {
    struct Case {
        const char* name;
        const char* log;
        const char* line;
    };
    const Case cases[] = {
        {"a loop Debian 12's kernel refuses",
         "func#0 @0\n58: if (key->data[i] == 0) break;\n59: if (key->data[i] == 0) break;\n"
         "back-edge from insn 58 to 59\nverification time 3760 usec\nstack depth 0\n"
         "processed 0 insns (limit 1000000) max_states_per_insn 0 total_states 0 peak_states 0 mark_read 0\n",
         "back-edge from insn 58 to 59"},
        {"a helper's size",
         "; bpf_setsockopt(skops, SOL_SOCKET, binding.option, binding.value, binding.length);\n"
         "42: (85) call bpf_setsockopt#42\nR5 invalid zero-sized read\nprocessed 51 insns (limit 1000000)\n\n",
         "R5 invalid zero-sized read"},
        {"no final newline", "R1 type=ctx expected=fp\nprocessed 3 insns", "R1 type=ctx expected=fp"},
        {"statistics only", "verification time 12 usec\nstack depth 8\n", ""},
        {"nothing", "", ""},
    };
    for (const auto& each : cases) EXPECT_EQ(verifierLastLine(each.log), each.line) << each.name;
}

TEST(KernelProgramsTest, SeveralRefusalsAreNamedTogetherAndOthersNotAtAll) {
    const ProgramRefusal exec{"pinned_exec", "back-edge from insn 58 to 59", true};
    const ProgramRefusal listen{"pinned_listen", "R5 invalid zero-sized read", true};
    const ProgramRefusal denied{"pinned_fork", "Operation not permitted", false};
    EXPECT_EQ(verifierRefusal({exec, denied, listen}),
              "the kernel refused its programs pinned_exec (back-edge from insn 58 to 59), pinned_listen (R5 invalid "
              "zero-sized read)");
    EXPECT_EQ(verifierRefusal({denied}), std::nullopt);
    EXPECT_EQ(verifierRefusal({}), std::nullopt);
}

}  // namespace
}  // namespace vorlane::platform
