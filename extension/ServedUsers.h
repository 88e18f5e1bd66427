#pragma once
// The served users that have routing of their own (ServedUser.h), by user id: those whose saved
// state was loaded at the start and those who applied since. A user who has none is routed by
// no rules: the empty state, whose digest the status of such a user carries.
//
// Users are added, never removed, while the engine runs; what find() and all() hand out lives
// as long as this. Thread-safe: the lock guards the table only.
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/model/EngineState.h"
#include "extension/AppliedRules.h"
#include "extension/ServedUser.h"

namespace vorlane {

class ServedUsers {
public:
    using Make = std::function<std::unique_ptr<ServedUser>(uid_t user)>;

    // `digestKey`: the run's key of the state digests; `make` builds a user's routing.
    ServedUsers(std::string digestKey, Make make);

    // The user's routing; null for a user who has none.
    ServedUser* find(uid_t user) const;
    // The user's routing, made now when the user has none yet.
    ServedUser& obtain(uid_t user);
    // Every user's routing, by user id.
    std::vector<ServedUser*> all() const;

    // The rules of a user who has none: the empty state.
    std::shared_ptr<const AppliedRules::Applied> noRules() const { return noRules_.snapshot(); }
    // The digest a status carries while a user's rules are `state` (keyed with the run's key).
    std::string digest(const EngineState& state) const { return noRules_.digest(state); }

private:
    const Make make_;
    const AppliedRules noRules_;  // never replaced: the empty state
    mutable std::mutex lock_;      // guards the table, one make at a time
    std::map<uid_t, std::unique_ptr<ServedUser>> users_;
};

}  // namespace vorlane
