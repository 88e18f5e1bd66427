#include "engine/traffic/ProcessPathResolver.h"

#include "engine/model/ApplicationRule.h"

namespace vorlane {

std::optional<std::string> ProcessPathResolver::path(std::span<const std::uint8_t> token) {
    std::string key(token.begin(), token.end());
    {
        std::lock_guard guard(lock_);
        if (const auto found = cache_.find(key); found != cache_.end()) return found->second;
    }
    const auto identity = platform::ProcessToken::decode(token);
    if (!identity) return std::nullopt;
    const auto executable = table_.executedPath(identity->pid, identity->startTime);
    if (!executable) return std::nullopt;
    std::string canonical = canonicalPath(*executable);
    std::lock_guard guard(lock_);
    if (cache_.size() >= cacheLimit) cache_.clear();
    cache_.insert_or_assign(std::move(key), canonical);
    return canonical;
}

std::optional<std::string> ProcessPathResolver::pathOfPID(std::int32_t pid) const {
    const auto executable = table_.executedPath(pid, std::nullopt);
    if (!executable) return std::nullopt;
    return canonicalPath(*executable);
}

std::size_t ProcessPathResolver::cacheSize() const {
    std::lock_guard guard(lock_);
    return cache_.size();
}

}  // namespace vorlane
