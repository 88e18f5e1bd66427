#pragma once
// The placeholder table kept in the daemon's folder ("engine-placeholders.json", 0600), so that
// a daemon started again maps every address an app still holds to the name it stood for, with
// the user and route it was given to, and never hands it out for another name: an app that kept an
// address across the restart reaches its own site or is refused, never another site.
//
// The table is written every few seconds and at stop; after a crash the addresses handed out
// since the last write are unknown. So a loaded table skips the next stretch of the ring
// (kUnsavedMargin slots, dropping the oldest names there): an address given out in that time
// finds its slot empty and is refused as stale until the ring comes round. A file that is there
// but cannot be read says nothing of where the last daemon stood: it is kept aside, and the
// table starts empty past the same stretch from the ring's start.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "engine/traffic/ProxyDNS.h"

namespace vorlane {

class PlaceholderFile {
public:
    static constexpr std::int64_t kUnsavedMargin = 1024;

    explicit PlaceholderFile(std::string path) : path_(std::move(path)) {}

    // A file that is there but cannot be used: why, and where it was kept (empty when it could
    // not be moved aside).
    struct Unreadable {
        std::string reason;
        std::string keptAs;
    };
    using UnreadableNote = std::function<void(const Unreadable&)>;

    // Fills `dns` from the file. A missing file leaves the table as it is; an unreadable one
    // (garbage, or not a regular file) is moved aside, `note` hears of it, and the table's next
    // slot moves past the margin. Either way the file is written with the table as it then
    // stands, so that a crash before the first save is skipped too. The addresses of a file an
    // earlier version wrote, which kept no users, were given to `earlierUser` (UserFolders.h);
    // without one, to no one user.
    void load(ProxyDNS& dns, const UnreadableNote& note = {}, std::optional<std::uint32_t> earlierUser = std::nullopt);
    // Writes the table when it changed since the last write or load (an empty table is written
    // only over an earlier one); a failed write is tried
    // again by the next call.
    void save(const ProxyDNS& dns);

private:
    const std::string path_;
    std::mutex lock_;  // one write at a time
    ProxyDNS::Table written_;  // what the file holds (an empty table: nothing to write yet)
};

}  // namespace vorlane
