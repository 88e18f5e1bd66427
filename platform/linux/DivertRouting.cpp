#include "platform/linux/DivertRouting.h"

#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/linux/Netlink.h"

namespace vorlane::platform {
namespace {

constexpr std::uint8_t kFamilies[] = {AF_INET, AF_INET6};
constexpr int kCleanupLimit = 64;  // more copies than any run could have left

const char* familyName(std::uint8_t family) { return family == AF_INET ? "IPv4" : "IPv6"; }

netlink::Request ruleRequest(std::uint16_t type, std::uint16_t flags, std::uint8_t family, const DivertRouting::Options& options,
                             bool withMark) {
    fib_rule_hdr header{};
    header.family = family;
    header.action = FR_ACT_TO_TBL;
    header.table = RT_TABLE_UNSPEC;
    netlink::Request request(type, static_cast<std::uint16_t>(NLM_F_ACK | flags), &header, sizeof header);
    request.attribute32(FRA_TABLE, options.table);
    if (withMark) {
        request.attribute32(FRA_PRIORITY, options.priority);
        request.attribute32(FRA_FWMARK, options.mark);
    }
    return request;
}

// "local default dev lo" in our table.
netlink::Request routeRequest(std::uint16_t type, std::uint16_t flags, std::uint8_t family, const DivertRouting::Options& options) {
    rtmsg header{};
    header.rtm_family = family;
    header.rtm_table = RT_TABLE_UNSPEC;
    header.rtm_protocol = RTPROT_STATIC;
    header.rtm_scope = type == RTM_DELROUTE ? RT_SCOPE_NOWHERE : RT_SCOPE_HOST;
    header.rtm_type = RTN_LOCAL;
    netlink::Request request(type, static_cast<std::uint16_t>(NLM_F_ACK | flags), &header, sizeof header);
    request.attribute32(RTA_TABLE, options.table);
    request.attribute32(RTA_OIF, if_nametoindex("lo"));
    return request;
}

int addRoute(netlink::Socket& socket, std::uint8_t family, const DivertRouting::Options& options) {
    auto route = routeRequest(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE, family, options);
    return socket.exchange(route, [](const nlmsghdr&) {});
}

int addRule(netlink::Socket& socket, std::uint8_t family, const DivertRouting::Options& options) {
    auto rule = ruleRequest(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, family, options, true);
    return socket.exchange(rule, [](const nlmsghdr&) {});
}

void removeWith(netlink::Socket& socket, const DivertRouting::Options& options) {
    for (const auto family : kFamilies) {
        // Any rule pointing at our table goes, whatever its mark or priority.
        for (int i = 0; i < kCleanupLimit; ++i) {
            auto request = ruleRequest(RTM_DELRULE, 0, family, options, false);
            if (socket.exchange(request, [](const nlmsghdr&) {}) != 0) break;
        }
        for (int i = 0; i < kCleanupLimit; ++i) {
            auto request = routeRequest(RTM_DELROUTE, 0, family, options);
            if (socket.exchange(request, [](const nlmsghdr&) {}) != 0) break;
        }
    }
}

// Removes exactly the rule and the route one family's install added.
void takeBack(netlink::Socket& socket, std::uint8_t family, const DivertRouting::Options& options) {
    auto rule = ruleRequest(RTM_DELRULE, 0, family, options, true);
    socket.exchange(rule, [](const nlmsghdr&) {});
    auto route = routeRequest(RTM_DELROUTE, 0, family, options);
    socket.exchange(route, [](const nlmsghdr&) {});
}

}  // namespace

std::optional<std::string> DivertRouting::install() {
    families_.clear();
    try {
        netlink::Socket socket(NETLINK_ROUTE);
        removeWith(socket, options_);
        for (const auto family : kFamilies) {
            int error = addRoute(socket, family, options_);
            // A namespace without IPv6 diverts IPv4 only.
            if (error == EAFNOSUPPORT && family == AF_INET6) continue;
            if (error == 0) {
                error = addRule(socket, family, options_);
                if (error != 0) takeBack(socket, family, options_);
            }
            if (error != 0) {
                for (const auto done : families_) takeBack(socket, done, options_);
                families_.clear();
                return std::string(familyName(family)) + " divert route: " + std::strerror(error);
            }
            families_.push_back(family);
        }
        return std::nullopt;
    } catch (const std::system_error& error) {
        families_.clear();
        return error.what();
    }
}

void DivertRouting::uninstall() {
    const auto families = std::exchange(families_, {});
    if (families.empty()) return;
    try {
        netlink::Socket socket(NETLINK_ROUTE);
        for (const auto family : families) takeBack(socket, family, options_);
    } catch (const std::system_error&) {
    }
}

void DivertRouting::remove() {
    families_.clear();
    try {
        netlink::Socket socket(NETLINK_ROUTE);
        removeWith(socket, options_);
    } catch (const std::system_error&) {
    }
}

}  // namespace vorlane::platform
