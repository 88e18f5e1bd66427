// Looks at whether the proxies in use still take connections.
// GCC 12 inlines Asio's recycling frame allocator into these coroutines and then takes the
// frame's own operator delete for a mismatch (the same false report as in the proxy checks).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "extension/ProxyReach.h"

#include <exception>

namespace vorlane {
namespace {

std::string serverOf(const ProxyProfile& proxy) { return proxy.host + ":" + std::to_string(proxy.port); }

}  // namespace

void ProxyReach::look(const std::vector<ProxyProfile>& proxies) {
    std::vector<ProxyProfile> due;
    {
        const std::lock_guard guard(lock_);
        std::set<Uuid> wanted;
        for (const auto& proxy : proxies) {
            wanted.insert(proxy.id);
            if (looking_.insert(proxy.id).second) due.push_back(proxy);
        }
        std::erase_if(seen_, [&wanted](const auto& entry) { return !wanted.contains(entry.first); });
    }
    for (auto& proxy : due) {
        parts_.tasks.spawn(parts_.io, [self = lifetime_.shared(this), proxy = std::move(proxy)]() -> asio::awaitable<void> {
            if (self) co_await self->lookAt(proxy);
        });
    }
}

asio::awaitable<void> ProxyReach::lookAt(ProxyProfile proxy) {
    bool reached = true;
    try {
        auto stream = co_await parts_.upstream.connect(UpstreamTarget::direct(proxy.host, proxy.port));
        stream->cancel();
    } catch (const std::exception&) {
        reached = false;
    }
    noteLook(proxy, reached);
}

void ProxyReach::noteLook(const ProxyProfile& proxy, bool reached) {
    bool tell = false;
    {
        const std::lock_guard guard(lock_);
        looking_.erase(proxy.id);
        const std::string server = serverOf(proxy);
        const auto found = seen_.find(proxy.id);
        // A proxy seen for the first time (or at another server) tells only that nothing
        // listens: one that answers is what its checks expect.
        const bool known = found != seen_.end() && found->second.server == server;
        tell = known ? found->second.reached != reached : !reached;
        seen_.insert_or_assign(proxy.id, Seen{server, reached});
    }
    if (tell && changed_) changed_(proxy.id, reached);
}

}  // namespace vorlane
