// What the flow source diverts: the applied rules' claims, made again after each apply and when
// an address is remembered for a proxied or blocked site.
#include "extension/DivertClaiming.h"

#include <asio/post.hpp>

#include "extension/DivertClaims.h"

namespace vorlane {
namespace {

// How a route whose app cannot be told apart says so in the status and the log.
constexpr std::string_view kUnidentifiedApp = RouteStatus::kUnidentifiedApp;

}  // namespace

void DivertClaiming::claimFlows() {
    if (claimWaiting_.exchange(true)) return;
    // On the applies' strand: claims and applies take turns, and the last apply's rules win.
    asio::post(parts_.turns, [weak = lifetime_.weak(this)] {
        const auto self = weak.lock();
        if (!self) return;
        self->claimWaiting_ = false;
        if (self->parts_.stopped()) return;
        self->claim(self->parts_.clock.now());
    });
}

void DivertClaiming::claim(Date now) {
    restoreDivert();
    claimOnly(now);
}

void DivertClaiming::claimOnly(Date now) {
    std::vector<std::pair<ServedUser*, std::shared_ptr<const AppliedRules::Applied>>> rules;
    std::vector<UserClaims> users;
    for (ServedUser* user : parts_.users.all()) {
        rules.emplace_back(user, user->applied().snapshot());
        users.push_back({static_cast<std::uint32_t>(user->user()), rules.back().second.get(), user->pinned().entries()});
    }
    noteUnclaimed(rules, parts_.flows.claim(divertClaims(users, now)));
}

void DivertClaiming::keepDivertWhole() {
    if (repairWaiting_.exchange(true)) return;
    asio::post(parts_.turns, [weak = lifetime_.weak(this)] {
        const auto self = weak.lock();
        if (!self) return;
        self->repairWaiting_ = false;
        if (self->parts_.stopped()) return;
        if (self->restoreDivert()) self->claimOnly(self->parts_.clock.now());
    });
}

bool DivertClaiming::restoreDivert() {
    const auto repair = parts_.flows.restoreDivert();
    const auto listed = [](const std::vector<std::string>& pieces) {
        std::string text;
        for (const auto& piece : pieces) text += (text.empty() ? "" : ", ") + piece;
        return text;
    };
    if (!repair.putBack.empty())
        parts_.log.notice("the kernel had lost part of the divert; put back: " + listed(repair.putBack));
    bool changed = false;
    {
        const std::lock_guard guard(lock_);
        changed = repair.failures != unrestored_;
        unrestored_ = repair.failures;
    }
    // Each failure is logged once, while it lasts.
    if (changed && !repair.failures.empty())
        parts_.log.error("the kernel lost part of the divert, and it could not be put back: " + listed(repair.failures));
    return repair.claimAgain;
}

bool DivertClaiming::everyBundleClaimed() const {
    const std::lock_guard guard(lock_);
    return unclaimed_.empty();
}

void DivertClaiming::noteUnclaimed(
    const std::vector<std::pair<ServedUser*, std::shared_ptr<const AppliedRules::Applied>>>& rules,
    const FlowSource::Unclaimed& unclaimed) {
    std::map<std::string, std::string> reasons(unclaimed.begin(), unclaimed.end());
    std::vector<std::string> news;
    for (const auto& [user, applied] : rules) user->events().markUnidentified(applied->bundles, reasons);
    {
        const std::lock_guard guard(lock_);
        // Each failure is logged once, while it lasts.
        for (const auto& [bundle, reason] : reasons) {
            const auto known = unclaimed_.find(bundle);
            if (known != unclaimed_.end() && known->second == reason) continue;
            unclaimed_.insert_or_assign(bundle, reason);
            news.push_back(bundle + " (" + reason + ")");
        }
        std::erase_if(unclaimed_, [&](const auto& entry) { return !reasons.contains(entry.first); });
    }
    for (const auto& bundle : news)
        parts_.log.error(std::string(kUnidentifiedApp) + bundle + ": its connections are not routed by its rule");
}

}  // namespace vorlane
