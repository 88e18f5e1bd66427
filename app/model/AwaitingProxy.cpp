#include "app/model/AwaitingProxy.h"

#include <utility>

#include "app/model/StoredSettings.h"

namespace vorlane {

AwaitingProxy::AwaitingProxy(SettingsStore& settings, bool isDemo) : settings_(settings) {
    if (!isDemo) awaiting_ = StoredSettings::awaitingProxy(settings_);
}

void AwaitingProxy::set(std::set<Uuid> ids) {
    awaiting_ = std::move(ids);
    StoredSettings::writeAwaitingProxy(settings_, awaiting_);
}

void AwaitingProxy::drop(const Uuid& id) {
    // The stored set is rewritten all the same, as every change of the set is.
    auto ids = awaiting_;
    ids.erase(id);
    set(std::move(ids));
}

}  // namespace vorlane
