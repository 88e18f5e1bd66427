#include <net/if.h>  // before the kernel headers
#include <linux/rtnetlink.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "platform/linux/Rtnetlink.h"
#include "InChild.h"

namespace vorlane::platform::netlink {
namespace {

constexpr unsigned kTable = 7107;

// A default route of our own table in a fresh network namespace (only its loopback link), so
// nothing of the machine's own routing is touched.
std::string withDefaultRouteInFreshNamespace(const std::function<std::string(Rtnetlink&, const Route&)>& check) {
    return testing::inChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace";
        if (std::system("ip link set lo up") != 0) return "cannot bring lo up";
        Rtnetlink link;
        Route route;
        route.table = kTable;
        route.oif = if_nametoindex("lo");
        route.scope = RT_SCOPE_LINK;
        if (const int error = link.addRoute(route, false); error != 0) return "add failed: " + std::to_string(error);
        return check(link, route);
    });
}

bool hasRoute(Rtnetlink& link, const Route& wanted) {
    for (const auto& route : link.routes())
        if (route.table == wanted.table && route.prefix == 0 && route.oif == wanted.oif) return true;
    return false;
}

TEST(RtnetlinkTest, ABadAddressIsRefusedAndNeverBecomesTheDefaultRoute) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    const auto result = withDefaultRouteInFreshNamespace([](Rtnetlink& link, const Route& route) -> std::string {
        // Each would read as 0.0.0.0 if the text were not checked: the delete would then remove
        // the default route.
        for (const char* bad : {"", "192.0.2", "192.0.2.300", "::1", "gateway"}) {
            Route wrong = route;
            wrong.destination = bad;
            if (link.deleteRoute(wrong) != EINVAL) return std::string("delete accepted ") + bad;
            wrong = route;
            wrong.gateway = bad[0] ? bad : "x";
            if (link.addRoute(wrong, true) != EINVAL) return std::string("add accepted gateway ") + bad;
            Rule rule;
            rule.table = kTable;
            rule.priority = 5100;
            rule.source = bad[0] ? bad : "x";
            rule.sourcePrefix = 32;
            if (link.addRule(rule) != EINVAL) return std::string("rule accepted source ") + bad;
        }
        if (!hasRoute(link, route)) return "the default route is gone";
        // The same route named properly is removed.
        if (link.deleteRoute(route) != 0) return "proper delete failed";
        if (hasRoute(link, route)) return "the default route stayed";
        return "ok";
    });
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace vorlane::platform::netlink
