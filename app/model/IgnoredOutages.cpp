#include "app/model/IgnoredOutages.h"

#include <algorithm>

namespace vorlane {

void IgnoredOutages::keepFailedIn(const std::optional<EngineStatus>& status) {
    std::set<Uuid> dropped;
    for (const auto& id : ids()) {
        bool keep = false;
        if (status) {
            const auto it = std::find_if(status->proxies.begin(), status->proxies.end(),
                                         [&id](const ProxyHealth& h) { return h.id == id; });
            keep = it != status->proxies.end() && it->state == ProxyCheck::failed;
        }
        if (!keep) dropped.insert(id);
    }
    if (!dropped.empty()) {
        ids.mutate([&dropped](std::set<Uuid>& set) {
            for (const auto& id : dropped) set.erase(id);
        });
    }
}

}  // namespace vorlane
