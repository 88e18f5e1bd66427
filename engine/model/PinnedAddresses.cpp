#include "engine/model/PinnedAddresses.h"

#include "engine/model/UpstreamTarget.h"
#include "engine/support/IPLiteral.h"
#include "engine/support/Json.h"
#include "engine/support/Text.h"
#include "platform/AtomicFile.h"

namespace vorlane {

template <>
struct JsonCodec<PinnedAddresses::Entry> {
    static PinnedAddresses::Entry decode(const Json& value) {
        json::requireObject(value, "a pinned address");
        return {json::required<std::string>(value, "domain"), json::required<Date>(value, "seen")};
    }
    static Json encode(const PinnedAddresses::Entry& value) {
        return Json{{"domain", value.domain}, {"seen", value.seen.secondsSinceReference}};
    }
};

PinnedAddresses::PinnedAddresses(std::optional<std::string> path, const platform::Clock& clock)
    : path_(std::move(path)) {
    if (!path_) return;
    try {
        const auto stored = json::decodeText<std::map<std::string, Entry>>(platform::readRegularFile(*path_));
        const Date now = clock.now();
        for (const auto& [address, entry] : stored)
            if (now - entry.seen < kRetentionSeconds) entries_.emplace(address, entry);
    } catch (const std::exception&) {
        entries_.clear();  // unreadable or malformed: start empty
    }
}

void PinnedAddresses::record(std::string_view address, std::string_view domain, Date now) {
    if (!Upstream::isIPLiteral(address)) return;
    std::string key = text::asciiLower(address);
    std::lock_guard guard(lock_);
    entries_.insert_or_assign(std::move(key), Entry{std::string(domain), now});
    dirty_ = true;
    ++generation_;
    if (entries_.size() > kPruneThreshold) {
        std::erase_if(entries_, [&](const auto& item) { return now - item.second.seen >= kPruneWindowSeconds; });
    }
}

std::optional<std::string> PinnedAddresses::domain(std::string_view address, Date now) const {
    const std::string key = text::asciiLower(address);
    std::lock_guard guard(lock_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || now - it->second.seen >= kRetentionSeconds) return std::nullopt;
    return it->second.domain;
}

void PinnedAddresses::keepOnly(const std::set<std::string, std::less<>>& domains) {
    std::lock_guard guard(lock_);
    const auto removed = std::erase_if(entries_, [&](const auto& item) { return !domains.contains(item.second.domain); });
    if (removed > 0) {
        dirty_ = true;
        ++generation_;
    }
}

void PinnedAddresses::save() {
    std::map<std::string, Entry> snapshot;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        if (!dirty_) return;
        if (!path_) {
            dirty_ = false;  // nowhere to write: the change stays in memory only
            return;
        }
        snapshot.insert(entries_.begin(), entries_.end());
        generation = generation_;
    }
    try {
        platform::writeFileAtomically(*path_, json::encodeText(snapshot), 0600);
    } catch (const std::exception&) {
        return;  // still dirty: the next save tries again
    }
    std::lock_guard guard(lock_);
    // A change made while writing keeps the memory dirty for the next save.
    if (generation_ == generation) dirty_ = false;
}

std::unordered_map<std::string, PinnedAddresses::Entry> PinnedAddresses::entries() const {
    const std::lock_guard guard(lock_);
    return entries_;
}

std::size_t PinnedAddresses::size() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

bool PinnedAddresses::isDirty() const {
    std::lock_guard guard(lock_);
    return dirty_;
}

}  // namespace vorlane
