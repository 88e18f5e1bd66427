// The served users' routing, by user id.
#include "extension/ServedUsers.h"

namespace vorlane {

ServedUsers::ServedUsers(std::string digestKey, Make make) : make_(std::move(make)), noRules_(std::move(digestKey)) {}

ServedUser* ServedUsers::find(uid_t user) const {
    const std::lock_guard guard(lock_);
    const auto found = users_.find(user);
    return found == users_.end() ? nullptr : found->second.get();
}

ServedUser& ServedUsers::obtain(uid_t user) {
    const std::lock_guard guard(lock_);
    if (const auto found = users_.find(user); found != users_.end()) return *found->second;
    return *users_.emplace(user, make_(user)).first->second;
}

std::vector<ServedUser*> ServedUsers::all() const {
    std::vector<ServedUser*> users;
    const std::lock_guard guard(lock_);
    users.reserve(users_.size());
    for (const auto& [id, user] : users_) users.push_back(user.get());
    return users;
}

}  // namespace vorlane
