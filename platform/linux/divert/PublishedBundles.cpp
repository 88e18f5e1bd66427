#include "platform/linux/divert/PublishedBundles.h"

#include "platform/linux/divert/BundleNumbers.h"

namespace vorlane::platform {

PublishedBundles::PublishedBundles(std::uint32_t generation)
    : generation_(generation), bundles_(std::make_shared<Bundles>()) {}

std::shared_ptr<const PublishedBundles::Bundles> PublishedBundles::current() const {
    const std::lock_guard guard(lock_);
    return bundles_;
}

void PublishedBundles::publish(std::shared_ptr<const Bundles> bundles) {
    {
        const std::lock_guard guard(lock_);
        if (bundles) bundles_ = std::move(bundles);
        published_ = true;
    }
    changed_.notify_all();
}

bool PublishedBundles::published(std::chrono::milliseconds limit) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [this] { return published_; });
}

std::optional<std::string> PublishedBundles::pathOf(const Bundles& bundles, std::uint32_t app) const {
    const auto index = BundleNumbers::indexOf(app);
    if (BundleNumbers::generationOf(app) != generation_ || index == 0 || index > bundles.numbered.size())
        return std::nullopt;
    return bundles.numbered[index - 1].path;
}

}  // namespace vorlane::platform
