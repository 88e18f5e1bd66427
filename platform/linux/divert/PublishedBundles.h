#pragma once
// The bundles a load of the kernel programs numbered, and those pinned now by their files, as the
// last pin() published them: replaced whole, so that owner checks and settling read them without
// ever waiting on a pin().
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/divert/PinnedProcesses.h"
#include "platform/linux/divert/ProcessPlace.h"

namespace vorlane::platform {

class PublishedBundles {
public:
    struct Bundles {
        std::vector<PinnedBundle> numbered;  // by index - 1
        PinnedFiles files;
    };
    // Of the load that numbers its bundles under `generation`; none published yet.
    explicit PublishedBundles(std::uint32_t generation);

    std::shared_ptr<const Bundles> current() const;
    // Publishes `bundles` in place of those before; without, those before stay. Either way the
    // bundles count as published from now on.
    void publish(std::shared_ptr<const Bundles> bundles = nullptr);
    // Whether the first pin() published the load's bundles: before that, an exec placed by its
    // files would be placed in none (an undecided process of a pinned bundle, started while no
    // daemon ran, let out before its bundle is known), so nothing is settled until then. Waits
    // for it at most `limit` (zero: only asks).
    bool published(std::chrono::milliseconds limit) const;
    // The path of the bundle of number `app` in `bundles`; absent for a number this load never
    // gave (an earlier load's in the same pin folder, which may have numbered other bundles).
    std::optional<std::string> pathOf(const Bundles& bundles, std::uint32_t app) const;

private:
    const std::uint32_t generation_;
    mutable std::mutex lock_;  // guards the two below, held only to read or replace them
    mutable std::condition_variable changed_;
    std::shared_ptr<const Bundles> bundles_;
    bool published_ = false;
};

}  // namespace vorlane::platform
