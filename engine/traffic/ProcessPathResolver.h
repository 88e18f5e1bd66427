#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "platform/ProcessTable.h"

namespace vorlane {

// Turns the process token a flow carries (pid and start time, platform/ProcessTable.h) into
// the canonical path of the file that process's exec named (its executable, or the script its
// interpreter runs: ProcessTable::executedPath), the path app rules match. A token whose pid now belongs to another
// process reads as unknown. Answers are cached; failures never are, so a process that could
// not be read is asked again on its next flow.
class ProcessPathResolver {
public:
    // The cache is emptied as a whole when a new entry would make it larger than this.
    static constexpr std::size_t cacheLimit = 2048;

    explicit ProcessPathResolver(const platform::ProcessTable& table = platform::ProcessTable::system())
        : table_(table) {}
    ProcessPathResolver(const ProcessPathResolver&) = delete;
    ProcessPathResolver& operator=(const ProcessPathResolver&) = delete;

    std::optional<std::string> path(std::span<const std::uint8_t> token);
    // The same of whatever process has the id now; uncached.
    std::optional<std::string> pathOfPID(std::int32_t pid) const;

    std::size_t cacheSize() const;

private:
    const platform::ProcessTable& table_;
    mutable std::mutex lock_;
    std::unordered_map<std::string, std::string> cache_;  // token bytes -> canonical path
};

}  // namespace vorlane
