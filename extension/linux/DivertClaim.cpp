#include "extension/linux/DivertClaim.h"

#include <filesystem>

#include "platform/ProcessTable.h"

namespace vorlane {
namespace {

// The holder as the kernel names it: its program's file name and process id, where known.
std::string holderWords(pid_t holder) {
    if (holder <= 0) return "another process";
    const auto program = platform::ProcessTable::system().executablePath(holder, std::nullopt);
    const std::string name = program ? std::filesystem::path(*program).filename().string() : "another process";
    return name + " (process " + std::to_string(holder) + ")";
}

}  // namespace

std::variant<platform::NamespaceClaim, std::string> claimDivert(std::string_view refusal, std::string_view folder) {
    auto taken = platform::NamespaceClaim::take(std::string(folder));
    if (auto* claim = std::get_if<platform::NamespaceClaim>(&taken)) return std::move(*claim);
    if (const auto* failed = std::get_if<platform::NamespaceClaim::Failed>(&taken))
        return "cannot claim the divert of this network namespace (" + failed->reason + "): " + std::string(refusal);
    return holderWords(std::get<platform::NamespaceClaim::Held>(taken).holder) +
           " holds the divert of this network namespace: " + std::string(refusal);
}

}  // namespace vorlane
