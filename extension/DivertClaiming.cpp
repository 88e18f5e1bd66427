// What the flow source diverts: the applied rules' claims, made again after each apply and when
// an address is remembered for a proxied or blocked site.
#include <asio/post.hpp>

#include "extension/DivertClaims.h"
#include "extension/Provider.h"

namespace vorlane {

void Provider::claimFlows() {
    if (claimWaiting_.exchange(true)) return;
    // On the applies' strand: claims and applies take turns, and the last apply's rules win.
    asio::post(applies_, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        self->claimWaiting_ = false;
        {
            const std::lock_guard guard(self->heartbeatLock_);
            if (self->stopped_) return;
        }
        const auto applied = self->snapshot();
        self->parts_.flows.claim(divertClaims(applied->state(), self->pinned_.entries(), self->parts_.clock.now()));
    });
}

}  // namespace vorlane
