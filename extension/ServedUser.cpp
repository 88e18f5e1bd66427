// One served user's routing, built from what the users share with the engine.
#include "extension/ServedUser.h"

namespace vorlane {

ServedUser::ServedUser(uid_t user, std::string folder, const Shared& shared, const Lifetime& lifetime)
    : user_(user),
      store_(std::move(folder), shared.stateWriter),
      pinned_(store_.pinnedFile(), shared.clock),
      applied_(shared.digestKey),
      sessions_(applied_, shared.slots),
      checks_({shared.io, shared.blocking, shared.clock, shared.upstream, applied_, shared.bypass, shared.tasks,
               shared.probe, shared.lookup},
              store_, lifetime),
      events_(shared.clock, activity_, incidents_, applied_, checks_, shared.unwritten),
      gateways_({shared.io, shared.blocking, shared.clock, shared.log, shared.upstream, shared.owners, shared.pipes,
                 applied_, events_, activity_, shared.network},
                {shared.gateway, user}, lifetime) {}

void ServedUser::unroutedSince(Date since) {
    const std::lock_guard guard(lock_);
    unroutedSince_ = since;
}

std::optional<Date> ServedUser::takeUnrouted() {
    const std::lock_guard guard(lock_);
    return std::exchange(unroutedSince_, std::nullopt);
}

}  // namespace vorlane
