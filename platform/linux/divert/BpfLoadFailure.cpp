#include "platform/linux/divert/BpfLoadFailure.h"

#include <bpf/libbpf.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace vorlane::platform {
namespace {

// A verifier's log of a refused program holds the path it refused; 6.1 keeps the start of a log
// that outgrows its buffer and drops the end, where the reason is: a larger one is tried.
constexpr std::size_t kFirstLogSize = std::size_t{1} << 20;
constexpr std::size_t kLargestLogSize = std::size_t{64} << 20;
constexpr std::size_t kLongestMessage = 512;
constexpr std::string_view kObjectNotLoaded = "failed to load object";
// The lines a verifier's log closes with, which say nothing of the program.
constexpr std::array<std::string_view, 3> kStatistics = {"processed ", "verification time ", "stack depth "};

thread_local LibbpfMessages* gathering = nullptr;

int gather(enum libbpf_print_level level, const char* format, va_list arguments) {
    if (level == LIBBPF_DEBUG || !gathering) return 0;
    std::array<char, kLongestMessage> line{};
    const int n = std::vsnprintf(line.data(), line.size(), format, arguments);
    if (n > 0) gathering->add(std::string(line.data(), std::min(static_cast<std::size_t>(n), line.size() - 1)));
    return n;
}

struct ObjectCloser {
    void operator()(bpf_object* object) const { bpf_object__close(object); }
};
using Object = std::unique_ptr<bpf_object, ObjectCloser>;

Object open(std::span<const unsigned char> object) {
    return Object(bpf_object__open_mem(object.data(), object.size(), nullptr));
}

// Loads the program `name` of `object` alone, with the verifier's log (level 1) in `log` where
// one is given; 0, or the error.
int loadAlone(std::span<const unsigned char> object, const std::string& name, std::vector<char>* log) {
    const Object opened = open(object);
    if (!opened) return -errno;
    bpf_program* alone = nullptr;
    bpf_program* program = nullptr;
    bpf_object__for_each_program(program, opened.get()) {
        const bool chosen = name == bpf_program__name(program);
        bpf_program__set_autoload(program, chosen);
        if (chosen) alone = program;
    }
    if (!alone) return -ENOENT;
    if (log) {
        bpf_program__set_log_buf(alone, log->data(), log->size());
        bpf_program__set_log_level(alone, 1);
    }
    return bpf_object__load(opened.get());
}

std::string errorText(int error) { return std::strerror(error < 0 ? -error : error); }

}  // namespace

LibbpfMessages::LibbpfMessages() : outer_(gathering) {
    static std::once_flag installed;
    std::call_once(installed, [] { libbpf_set_print(gather); });
    gathering = this;
}

LibbpfMessages::~LibbpfMessages() { gathering = outer_; }

void LibbpfMessages::add(std::string message) {
    while (!message.empty() && message.back() == '\n') message.pop_back();
    if (message.empty() || message.find(kObjectNotLoaded) != std::string::npos) return;
    detail_ = std::move(message);
}

std::string verifierLastLine(std::string_view log) {
    while (!log.empty()) {
        const auto newline = log.rfind('\n');
        std::string_view line = newline == std::string_view::npos ? log : log.substr(newline + 1);
        log = newline == std::string_view::npos ? std::string_view() : log.substr(0, newline);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
        const bool statistics =
            std::any_of(kStatistics.begin(), kStatistics.end(), [&](std::string_view s) { return line.starts_with(s); });
        if (!line.empty() && !statistics) return std::string(line);
    }
    return {};
}

std::vector<ProgramRefusal> refusedPrograms(std::span<const unsigned char> object) {
    // libbpf's own account of each failure is not wanted beside the verifier's.
    const LibbpfMessages quiet;
    std::vector<std::string> names;
    {
        const Object opened = open(object);
        if (!opened) return {ProgramRefusal{{}, "cannot open the object: " + errorText(errno), false}};
        bpf_program* program = nullptr;
        bpf_object__for_each_program(program, opened.get()) names.emplace_back(bpf_program__name(program));
    }
    std::vector<ProgramRefusal> refused;
    for (const auto& name : names) {
        int error = loadAlone(object, name, nullptr);
        if (error == 0) continue;
        // Again, with the verifier's log.
        std::string line;
        for (std::size_t size = kFirstLogSize; size <= kLargestLogSize; size *= 4) {
            std::vector<char> log(size, '\0');
            error = loadAlone(object, name, &log);
            if (error == -ENOSPC && size < kLargestLogSize) continue;
            log.back() = '\0';
            line = verifierLastLine(log.data());
            break;
        }
        if (error == 0) continue;
        refused.push_back(line.empty() ? ProgramRefusal{name, errorText(error), false} : ProgramRefusal{name, line, true});
    }
    return refused;
}

std::optional<std::string> verifierRefusal(const std::vector<ProgramRefusal>& refusals) {
    std::vector<const ProgramRefusal*> refused;
    for (const auto& refusal : refusals)
        if (refusal.byVerifier) refused.push_back(&refusal);
    if (refused.empty()) return std::nullopt;
    if (refused.size() == 1) return "the kernel refused its program " + refused[0]->program + ": " + refused[0]->reason;
    std::string reason = "the kernel refused its programs ";
    for (std::size_t i = 0; i < refused.size(); ++i)
        reason += (i ? ", " : "") + refused[i]->program + " (" + refused[i]->reason + ")";
    return reason;
}

}  // namespace vorlane::platform
