#pragma once
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/support/Date.h"
#include "platform/Clock.h"

namespace vorlane {

// Remembers which domain each IP address was last seen for, so that later flows to the bare
// address can still be routed by the site's rule. Shared by the extension's threads, kept in
// one small JSON file, and aged out 7 days after an address was last seen.
class PinnedAddresses {
public:
    struct Entry {
        std::string domain;
        Date seen;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    static constexpr double kRetentionSeconds = 604800;  // 7 days
    static constexpr std::size_t kPruneThreshold = 8192;
    static constexpr double kPruneWindowSeconds = 86400;  // 1 day

    // Loads `path` when given; an unreadable or malformed file gives an empty memory.
    explicit PinnedAddresses(std::optional<std::string> path = std::nullopt,
                             const platform::Clock& clock = platform::SystemClock::shared());

    void record(std::string_view address, std::string_view domain, Date now);
    std::optional<std::string> domain(std::string_view address, Date now) const;
    void keepOnly(const std::set<std::string, std::less<>>& domains);
    // Writes the file when something changed since the last successful save. A failed write
    // keeps the change pending, so the next save tries again.
    void save();

    // A copy of what is remembered, expired entries included.
    std::unordered_map<std::string, Entry> entries() const;
    // For tests and diagnostics.
    std::size_t size() const;
    bool isDirty() const;

private:
    mutable std::mutex lock_;
    std::unordered_map<std::string, Entry> entries_;
    std::optional<std::string> path_;
    bool dirty_ = false;
    std::uint64_t generation_ = 0;  // bumped by every change that must reach the file
};

}  // namespace vorlane
