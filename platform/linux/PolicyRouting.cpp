#include "platform/linux/PolicyRouting.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/linux/LinkRoutes.h"
#include "platform/linux/Rtnetlink.h"

namespace vorlane::platform {
namespace {

bool isUsableRouter(const std::string& text) {
    in_addr address{};
    return !text.empty() && inet_pton(AF_INET, text.c_str(), &address) == 1 && address.s_addr != INADDR_NONE;
}

int flushTable(netlink::Rtnetlink& link, unsigned table) {
    for (const auto& rule : link.rules()) {
        if (rule.table != table) continue;
        if (const int error = link.deleteRule(rule); error != 0 && error != ENOENT) return error;
    }
    for (const auto& route : link.routes()) {
        if (route.table != table) continue;
        if (const int error = link.deleteRoute(route); error != 0 && error != ESRCH) return error;
    }
    return 0;
}

std::vector<netlink::Rule> wantedRules(netlink::Rtnetlink& link, unsigned index, const std::string& name,
                                       unsigned table, unsigned priority) {
    std::vector<netlink::Rule> rules;
    netlink::Rule byInterface;
    byInterface.priority = priority;
    byInterface.table = table;
    byInterface.outputInterface = name;
    rules.push_back(byInterface);
    for (const auto& address : link.addresses()) {
        if (address.index != index) continue;
        netlink::Rule bySource;
        bySource.priority = priority;
        bySource.table = table;
        bySource.source = address.address;
        bySource.sourcePrefix = 32;
        rules.push_back(bySource);
    }
    return rules;
}

bool sameRule(const netlink::Rule& a, const netlink::Rule& b) {
    return a.priority == b.priority && a.table == b.table && a.outputInterface == b.outputInterface &&
           a.source == b.source && (a.source.empty() || a.sourcePrefix == b.sourcePrefix);
}

}  // namespace

std::optional<std::string> PolicyRouting::router(const std::string& interfaceName) {
    return linkRouter(if_nametoindex(interfaceName.c_str()));
}

int PolicyRouting::flush() {
    const std::lock_guard guard(mutex_);
    try {
        netlink::Rtnetlink link;
        const int error = flushTable(link, options_.table);
        if (error == 0) flushed_ = true;
        return error;
    } catch (const std::system_error& error) {
        return error.code().value();
    }
}

int PolicyRouting::install(const std::string& interfaceName, const std::string& router) {
    const unsigned index = if_nametoindex(interfaceName.c_str());
    if (index == 0) return ENXIO;
    if (!isUsableRouter(router)) return EINVAL;
    const std::lock_guard guard(mutex_);
    try {
        netlink::Rtnetlink link;
        if (!flushed_) {
            if (const int error = flushTable(link, options_.table); error != 0) return error;
            flushed_ = true;
        }
        netlink::Route route;
        route.table = options_.table;
        route.gateway = router;
        route.oif = index;
        const auto rules = wantedRules(link, index, interfaceName, options_.table, options_.priority);

        const auto routes = link.routes();
        const bool routePresent = std::any_of(routes.begin(), routes.end(), [&](const auto& r) {
            return r.table == route.table && r.prefix == 0 && r.gateway == router && r.oif == index;
        });
        const auto existing = link.rules();
        const bool rulesPresent = std::all_of(rules.begin(), rules.end(), [&](const auto& wanted) {
            return std::any_of(existing.begin(), existing.end(), [&](const auto& r) { return sameRule(r, wanted); });
        });
        if (routePresent && rulesPresent) return EEXIST;

        if (const int error = link.addRoute(route, /*replace=*/true); error != 0) return error;
        for (const auto& rule : rules) {
            if (const int error = link.addRule(rule); error != 0 && error != EEXIST) return error;
        }
        return 0;
    } catch (const std::system_error& error) {
        return error.code().value();
    }
}

int PolicyRouting::uninstall(const std::string&, const std::string&) {
    // One interface at a time uses the table, so removing its route means emptying the table.
    return flush();
}

}  // namespace vorlane::platform
