#pragma once
// The placeholder table kept in the daemon's folder ("engine-placeholders.json", 0600), so that
// a daemon started again maps every address an app still holds to the name it stood for, with
// the route it was given to, and never hands it out for another name: an app that kept an
// address across the restart reaches its own site or is refused, never another site.
//
// The table is written every few seconds and at stop; after a crash the addresses handed out
// since the last write are unknown. So a loaded table skips the next stretch of the ring
// (kUnsavedMargin slots, dropping the oldest names there): an address given out in that time
// finds its slot empty and is refused as stale until the ring comes round.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "engine/traffic/ProxyDNS.h"

namespace vorlane {

class PlaceholderFile {
public:
    static constexpr std::int64_t kUnsavedMargin = 1024;

    explicit PlaceholderFile(std::string path) : path_(std::move(path)) {}

    // Fills `dns` from the file; a missing or unreadable file leaves it as it is, and is
    // written with the table as it stands, so that a crash before the first save is skipped too.
    void load(ProxyDNS& dns);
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
